#pragma once

#include <QObject>
#include <QWidget>

#include <type_traits>

namespace sonabrik {

template <class Member>
struct MemberOwner;
template <class Owner, class Type>
struct MemberOwner<Type Owner::*> {
  using type = Owner;
};

// Stores a control made from a window's table of controls in its member of the window.
template <auto member>
void Bind(typename MemberOwner<decltype(member)>::type& window, QWidget* control) {
  using Pointer = std::remove_reference_t<decltype(window.*member)>;
  window.*member = qobject_cast<Pointer>(control);
  Q_ASSERT(window.*member);
}

}  // namespace sonabrik

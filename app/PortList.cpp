#include "app/PortList.h"

#include <QFocusEvent>
#include <QWheelEvent>

#include <utility>

namespace sonabrik {

PortList::PortList(QWidget* parent) : QComboBox(parent) {
  // Not WheelFocus: the wheel neither picks nor enters.
  setFocusPolicy(Qt::StrongFocus);
}

void PortList::showPopup() {
  // The press that entered the list has just read it again.
  if (!std::exchange(enteredByPress_, false)) emit Entered();
  QComboBox::showPopup();
}

void PortList::focusInEvent(QFocusEvent* event) {
  QComboBox::focusInEvent(event);
  // Only the user coming in: the focus also comes back when the popup or a message box closes, and a
  // refresh then would refill the list under the user's pick.
  switch (event->reason()) {
    case Qt::MouseFocusReason:
      enteredByPress_ = true;
      emit Entered();
      break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      emit Entered();
      break;
    default:
      break;
  }
}

void PortList::mousePressEvent(QMouseEvent* event) {
  QComboBox::mousePressEvent(event);
  enteredByPress_ = false;
}

void PortList::wheelEvent(QWheelEvent* event) {
  event->ignore();
}

}  // namespace sonabrik

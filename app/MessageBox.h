#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace sonabrik {

enum class MessageKind { Warning, Error, Information };

// The one way the program speaks to the user: caption, text, icon kind and a single OK button.
using MessageBoxFn = std::function<void(const QString& caption, const QString& text, MessageKind kind)>;

// Shows the box modal over all of the program's windows and returns when the user has closed it.
void ShowModalMessage(QWidget* parent, const QString& caption, const QString& text, MessageKind kind);

}  // namespace sonabrik

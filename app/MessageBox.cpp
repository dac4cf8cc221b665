#include "app/MessageBox.h"

#include <QMessageBox>

namespace sonabrik {

void ShowModalMessage(QWidget* parent, const QString& caption, const QString& text, MessageKind kind) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == MessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == MessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);  // shown exactly as passed, also a port name with markup in it
  box.exec();
}

}  // namespace sonabrik

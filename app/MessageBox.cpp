#include "app/MessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace sonabrik {

namespace {

QMessageBox::StandardButton ButtonOf(Answer answer) {
  switch (answer) {
    case Answer::Yes:
      return QMessageBox::Yes;
    case Answer::No:
      return QMessageBox::No;
    case Answer::Save:
      return QMessageBox::Save;
    case Answer::Discard:
      return QMessageBox::Discard;
    case Answer::Cancel:
      return QMessageBox::Cancel;
  }
  Q_UNREACHABLE();
}

}  // namespace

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

Answer AskModalQuestion(QWidget* parent, const QString& caption, const QString& text,
                        const QList<Answer>& answers) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("questionBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);  // file names are shown as they are
  for (const Answer answer : answers) box.addButton(ButtonOf(answer));
  if (!answers.isEmpty()) box.setDefaultButton(ButtonOf(answers.first()));
  box.exec();
  for (const Answer answer : answers)
    if (box.clickedButton() && box.clickedButton() == box.button(ButtonOf(answer))) return answer;
  return answers.contains(Answer::Cancel) ? Answer::Cancel : Answer::No;
}

}  // namespace sonabrik

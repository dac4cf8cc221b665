#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace sonabrik {

enum class MessageKind { Warning, Error, Information };

// The one way the program speaks to the user: caption, text, icon kind and a single OK button.
using MessageBoxFn = std::function<void(const QString& caption, const QString& text, MessageKind kind)>;

// Shows the box modal over all of the program's windows and returns when the user has closed it.
void ShowModalMessage(QWidget* parent, const QString& caption, const QString& text, MessageKind kind);

// The buttons a question can offer; the one pressed is its answer.
enum class Answer { Yes, No, Save, Discard, Cancel };

// The one way the program asks: caption, text and the answers offered, in order, the first of them the
// default; returns the one taken.
using QuestionBoxFn =
    std::function<Answer(const QString& caption, const QString& text, const QList<Answer>& answers)>;

// Asks in a box modal over all of the program's windows. A box closed without a button (Escape, the
// title bar) is answered Cancel, or No where Cancel is not offered: nothing is done that was not chosen.
Answer AskModalQuestion(QWidget* parent, const QString& caption, const QString& text,
                        const QList<Answer>& answers);

}  // namespace sonabrik

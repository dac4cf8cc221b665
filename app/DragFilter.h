#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QAbstractScrollArea;

namespace sonabrik {

// Where a drag stands against the control under the pointer.
enum class DragState { Enter, Move, Leave };

// Moves rows within one list by dragging them: the list's own drag, which never leaves it and takes
// nothing from outside. Watches the list's viewport (where the rows are, and whose coordinates every
// point given to the handlers is in) and the list itself (Escape, losing the focus).
//
// Any button pressed on the rows is reported. With the left button held, a move of kThreshold pixels
// along either axis starts a drag; from then on the list's own mouse handling sees nothing of it, so
// the selection and the check boxes stay as they were. While the pointer is over the list, `dragOver`
// says whether a drop is taken; releasing the left button there drops, anywhere else ends the drag
// with nothing done, and so do Escape and a lost focus.
class DragFilter : public QObject {
 public:
  static constexpr int kThreshold = 5;

  struct Handlers {
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at)> mouseDown;
    std::function<bool(QPoint at, DragState state)> dragOver;
    std::function<void(QPoint at)> dragDrop;
  };

  // Installs itself on `list` and its viewport, and dies with the list.
  DragFilter(QAbstractScrollArea& list, Handlers handlers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Phase { Idle, Pressed, Dragging };

  bool OnViewport(QEvent* event);
  bool OverList(QPoint at) const;
  void Track(QPoint at);
  void End();

  QAbstractScrollArea& list_;
  // Kept apart: events still come while the list is being destroyed, when it is no scroll area any more.
  QPointer<QWidget> viewport_;
  Handlers handlers_;
  Phase phase_ = Phase::Idle;
  QPoint pressedAt_;
  bool inside_ = false;
  bool accepted_ = false;
};

}  // namespace sonabrik

#include "app/DragFilter.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>

namespace sonabrik {

DragFilter::DragFilter(QAbstractScrollArea& list, Handlers handlers)
    : QObject(&list), list_(list), viewport_(list.viewport()), handlers_(std::move(handlers)) {
  list_.installEventFilter(this);
  viewport_->installEventFilter(this);
}

bool DragFilter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_.data()) return OnViewport(event);
  if (phase_ != Phase::Dragging) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
      End();
      return true;
    case QEvent::FocusOut:  // a box came up, or the user went to another window: no button to wait for
      End();
      return false;
    default:
      return false;
  }
}

bool DragFilter::OnViewport(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      if (phase_ == Phase::Dragging) return true;  // another button while dragging changes nothing
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      handlers_.mouseDown(mouse->button(), mouse->modifiers(), at);
      if (mouse->button() == Qt::LeftButton) {
        phase_ = Phase::Pressed;
        pressedAt_ = at;
      }
      return false;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->position().toPoint();
      if (!(mouse->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a box took the mouse): whatever was under way is over.
        if (phase_ == Phase::Dragging) End();
        phase_ = Phase::Idle;
        return false;
      }
      if (phase_ == Phase::Pressed) {
        const QPoint moved = at - pressedAt_;
        if (qAbs(moved.x()) < kThreshold && qAbs(moved.y()) < kThreshold) return false;
        phase_ = Phase::Dragging;
        inside_ = accepted_ = false;
      }
      if (phase_ != Phase::Dragging) return false;
      Track(at);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (phase_ == Phase::Pressed && mouse->button() == Qt::LeftButton) phase_ = Phase::Idle;
      if (phase_ != Phase::Dragging) return false;
      if (mouse->button() != Qt::LeftButton) return true;
      const QPoint at = mouse->position().toPoint();
      Track(at);
      const bool drop = inside_ && accepted_;
      End();
      if (drop) handlers_.dragDrop(at);
      return true;
    }
    case QEvent::MouseButtonDblClick:
      return phase_ == Phase::Dragging;
    default:
      return false;
  }
}

bool DragFilter::OverList(QPoint at) const {
  return list_.rect().contains(viewport_->mapTo(&list_, at));
}

void DragFilter::Track(QPoint at) {
  if (OverList(at)) {
    accepted_ = handlers_.dragOver(at, inside_ ? DragState::Move : DragState::Enter);
    inside_ = true;
  } else if (inside_) {
    handlers_.dragOver(at, DragState::Leave);
    inside_ = accepted_ = false;
  }
  viewport_->setCursor(accepted_ ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void DragFilter::End() {
  phase_ = Phase::Idle;
  inside_ = accepted_ = false;
  if (viewport_) viewport_->unsetCursor();
}

}  // namespace sonabrik

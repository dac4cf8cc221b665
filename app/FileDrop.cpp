#include "app/FileDrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <algorithm>

namespace sonabrik {

namespace {

// A drag from a file manager: from no widget of ours, with at least one local file or folder, that may be
// copied. Taken as a move, the file manager would delete the files the list now names.
bool CarriesFiles(const QDropEvent& event) {
  if (event.source() || !(event.possibleActions() & Qt::CopyAction) || !event.mimeData()->hasUrls())
    return false;
  const QList<QUrl> urls = event.mimeData()->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

FileDrop::FileDrop(QWidget& target, std::function<void(const QList<QUrl>& urls)> dropped)
    : QObject(&target), dropped_(std::move(dropped)) {
  target.setAcceptDrops(true);
  target.installEventFilter(this);
}

bool FileDrop::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (CarriesFiles(*drag)) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!CarriesFiles(*drop)) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // Measured after the drop has ended, so the file manager is not held while a long list is read.
      QMetaObject::invokeMethod(
          this, [this, urls = drop->mimeData()->urls()] { dropped_(urls); }, Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace sonabrik

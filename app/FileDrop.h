#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

class QWidget;

namespace sonabrik {

// Takes files dropped from outside the program (a file manager) onto `target`: a drag that carries local
// files is accepted, and the drop hands their addresses to `dropped`. Any other drag is refused and never
// reaches the target, so the target's own handling of the mouse (reordering rows) is not touched. Dies with
// the target.
class FileDrop : public QObject {
 public:
  FileDrop(QWidget& target, std::function<void(const QList<QUrl>& urls)> dropped);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QList<QUrl>& urls)> dropped_;
};

}  // namespace sonabrik

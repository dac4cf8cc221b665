#pragma once

#include <QComboBox>

namespace sonabrik {

// The port list's drop-down. It says when the user enters it or opens it, so the list can be read
// again before a pick, and it leaves the mouse wheel alone: a wheel turned over it on the way
// elsewhere must not close the open port and open another.
class PortList : public QComboBox {
  Q_OBJECT

 public:
  explicit PortList(QWidget* parent = nullptr);

  void showPopup() override;

 signals:
  void Entered();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool enteredByPress_ = false;
};

}  // namespace sonabrik

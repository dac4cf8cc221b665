#pragma once

#include "device/BoardLine.h"
#include "device/ReplyQueue.h"
#include "time/TimeSource.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <optional>

namespace sonabrik {

class SerialPort;

// The window's link to the MCU board. The port is read on a thread of its own, where the bytes are cut
// into replies by the moments they arrived; the window gets them here on the UI thread, whole, in
// order and one at a time: RxData is not raised again until the handler of the last one has returned.
class SerialLink : public QObject, public BoardLine {
  Q_OBJECT

 public:
  explicit SerialLink(QObject* parent = nullptr);
  // The line's silence that ends a reply is timed on `clock`, which must outlive the link.
  explicit SerialLink(const TimeSource& clock, QObject* parent = nullptr);
  ~SerialLink() override;

  // The port name; takes effect at the next opening.
  QString Device() const override { return device_; }
  void SetDevice(const QString& device) { device_ = device; }

  bool Active() const override { return active_; }
  // Opening applies the line settings, discards pending input and output and asserts DTR and RTS.
  // Closing sends pending output first, then forgets every byte and reply not yet read, and drops DTR
  // and RTS. Setting the value the link already has does nothing. False when the port could not be
  // opened; ErrorText() says why.
  bool SetActive(bool active);
  QString ErrorText() const override { return errorText_; }
  bool Open(const QString& device) override;
  void Close() override { SetActive(false); }

  // True when a reply waits to be read, or reading has failed; false when the port is closed.
  bool WaitingData() const override;
  // The next reply; none when reading has failed (told once) or the port is closed.
  std::optional<QByteArray> Read() override;
  // Returns once the driver has the bytes; later writes follow them. On a closed port nothing goes out.
  void Write(const QByteArray& bytes) override;

 signals:
  // A reply waits, or reading has failed: Read tells which.
  void RxData();

 private:
  void HandOver();

  QString device_;
  QString errorText_;
  bool active_ = false;
  ReplyQueue replies_;
  QThread thread_;
  SerialPort* port_;  // lives on thread_
};

}  // namespace sonabrik

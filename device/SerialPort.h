#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QSerialPort;

namespace sonabrik {

// The link to the MCU board: one serial port at 9600 baud, 8 data bits, no parity, one stop bit, no
// flow control, opened for exclusive use. Lives on the UI thread and signals arrivals there.
class SerialPort : public QObject {
  Q_OBJECT

 public:
  explicit SerialPort(QObject* parent = nullptr);
  ~SerialPort() override;

  // The port name; takes effect at the next opening.
  QString Device() const { return device_; }
  void SetDevice(const QString& device) { device_ = device; }

  bool Active() const;
  // Opening applies the line settings, discards pending input and output and asserts DTR and RTS.
  // Closing sends pending output first, discards unread input and drops DTR and RTS. Setting the value
  // the port already has does nothing. False when the port could not be opened; ErrorText() says why.
  bool SetActive(bool active);
  QString ErrorText() const { return errorText_; }

  // True when received bytes wait to be read, or a read has failed; false when the port is closed.
  bool WaitingData() const;
  // Every received byte not yet read; none when the port is closed or reading failed.
  std::optional<QByteArray> ReadAll();
  // Returns once the bytes are handed to the driver. On a closed port nothing goes out.
  void Write(const QByteArray& bytes);

 signals:
  // Bytes wait to be read, or reading has failed (once until the next opening): a read tells which.
  void RxData();

 private:
  void OnError(int error);

  QSerialPort* port_;
  QString device_;
  QString errorText_;
  bool readFailed_ = false;
};

}  // namespace sonabrik

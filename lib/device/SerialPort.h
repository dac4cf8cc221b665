#pragma once

#include "device/ReplyQueue.h"
#include "time/TimeSource.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSerialPort;
class QTimer;

namespace sonabrik {

// The serial port itself, on a thread of its own (SerialLink runs it): bytes are read and stamped the
// moment they arrive and cut into replies there, whatever the UI thread is busy with. Every method runs
// on the port's thread. The stamps and the line's silence are read from `clock`.
class SerialPort : public QObject {
  Q_OBJECT

 public:
  SerialPort(ReplyQueue& replies, const TimeSource& clock);

  // Opens `device` at 9600 baud, 8 data bits, no parity, one stop bit, no flow control, for exclusive
  // use; discards pending input and output and asserts DTR and RTS. Empty when it opened, else why not.
  QString Open(const QString& device);
  // Sends pending output first, discards unread input, drops DTR and RTS.
  void Close();
  // Hands the bytes to the driver before it returns. On a closed port nothing goes out.
  void Write(const QByteArray& bytes);

 signals:
  // Something new waits in the queue.
  void Received();

 private:
  void Read();
  void LineSilent();
  void ArmSilence(TimeSource::time_point now);
  void OnError(int error);

  ReplyQueue& replies_;
  const TimeSource& clock_;
  QSerialPort* port_;
  QTimer* silence_;
  bool failed_ = false;
};

}  // namespace sonabrik

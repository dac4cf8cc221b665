#include "device/SerialPort.h"

#include <QSerialPort>
#include <QTimer>

namespace sonabrik {
namespace {

// Output of a closing port gets this long to leave; one command byte takes about a millisecond.
constexpr int kDrainMs = 100;

}  // namespace

SerialPort::SerialPort(ReplyQueue& replies, const TimeSource& clock)
    : replies_(replies), clock_(clock), port_(new QSerialPort(this)), silence_(new QTimer(this)) {
  silence_->setSingleShot(true);
  silence_->setTimerType(Qt::PreciseTimer);
  connect(silence_, &QTimer::timeout, this, &SerialPort::LineSilent);
  connect(port_, &QSerialPort::readyRead, this, &SerialPort::Read);
  connect(port_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { OnError(error); });
}

QString SerialPort::Open(const QString& device) {
  failed_ = false;
  port_->setPortName(device);
  port_->setBaudRate(QSerialPort::Baud9600);
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::OneStop);
  port_->setFlowControl(QSerialPort::NoFlowControl);
  // Qt opens serial ports for exclusive use (TIOCEXCL and a lock file; no sharing on Windows).
  if (!port_->open(QIODevice::ReadWrite)) {
    const QString why = port_->errorString();
    return why.isEmpty() ? QStringLiteral("cannot open") : why;
  }
  port_->clear(QSerialPort::AllDirections);
  // A pseudo-terminal has no modem lines; setting them fails there and that is harmless.
  port_->setDataTerminalReady(true);
  port_->setRequestToSend(true);
  port_->clearError();
  return {};
}

void SerialPort::Close() {
  silence_->stop();
  if (!port_->isOpen()) return;
  if (!failed_) {
    port_->flush();
    port_->waitForBytesWritten(kDrainMs);
  }
  port_->clear(QSerialPort::Input);
  port_->setDataTerminalReady(false);
  port_->setRequestToSend(false);
  port_->close();
}

void SerialPort::Write(const QByteArray& bytes) {
  if (!port_->isOpen() || failed_) return;
  port_->write(bytes);
  port_->flush();
}

void SerialPort::Read() {
  const TimeSource::time_point at = clock_.Now();
  if (replies_.Receive(port_->readAll(), at)) emit Received();
  ArmSilence(at);
}

void SerialPort::LineSilent() {
  // Bytes already waiting came within the silence, or while this thread was kept from running; either
  // way they are no proof of one. Reading them re-arms the timer.
  if (port_->waitForReadyRead(0)) {
    if (port_->bytesAvailable() > 0) Read();  // in case Qt held its readyRead back
    return;
  }
  const TimeSource::time_point now = clock_.Now();
  if (replies_.Elapse(now)) emit Received();
  ArmSilence(now);
}

// Wakes when the reply held ends, unless bytes come first; the line was last looked at `now`. The timer
// counts real time: on a clock that is stepped, it looks once the time that was left has passed, and
// arms again for what is left then.
void SerialPort::ArmSilence(TimeSource::time_point now) {
  const std::optional<TimeSource::time_point> due = replies_.Due();
  if (!due) {
    silence_->stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
  silence_->start(std::max(left, std::chrono::milliseconds(0)));
}

void SerialPort::OnError(int error) {
  // When the other end hangs up, Qt reports a read error over and over while the port stays open: the
  // first one is what counts, and the port is closed on the next turn so that it stops.
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  if (!port_->isOpen() || failed_) return;
  failed_ = true;
  silence_->stop();
  if (replies_.Fail()) emit Received();
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (failed_ && port_->isOpen()) port_->close();
      },
      Qt::QueuedConnection);
}

}  // namespace sonabrik

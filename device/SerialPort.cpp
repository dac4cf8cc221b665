#include "device/SerialPort.h"

#include <QSerialPort>

namespace sonabrik {
namespace {

// Output of a closing port gets this long to leave; one command byte takes about a millisecond.
constexpr int kDrainMs = 100;

}  // namespace

SerialPort::SerialPort(QObject* parent) : QObject(parent), port_(new QSerialPort(this)) {
  // Queued, so that the receiver never runs inside Qt's own read notification: a modal box shown there
  // would keep Qt from signalling the bytes that arrive while it is open.
  connect(port_, &QSerialPort::readyRead, this, &SerialPort::RxData, Qt::QueuedConnection);
  connect(port_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { OnError(error); });
}

SerialPort::~SerialPort() {
  SetActive(false);
}

bool SerialPort::Active() const {
  return port_->isOpen();
}

bool SerialPort::SetActive(bool active) {
  if (active == Active()) return true;
  if (!active) {
    if (!readFailed_) {
      port_->flush();
      port_->waitForBytesWritten(kDrainMs);
    }
    port_->clear(QSerialPort::Input);
    // A pseudo-terminal has no modem lines; setting them fails there and that is harmless.
    port_->setDataTerminalReady(false);
    port_->setRequestToSend(false);
    port_->close();
    return true;
  }

  readFailed_ = false;
  errorText_.clear();
  port_->setPortName(device_);
  port_->setBaudRate(QSerialPort::Baud9600);
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::OneStop);
  port_->setFlowControl(QSerialPort::NoFlowControl);
  // Qt opens serial ports for exclusive use (TIOCEXCL and a lock file; no sharing on Windows).
  if (!port_->open(QIODevice::ReadWrite)) {
    errorText_ = port_->errorString();
    return false;
  }
  port_->clear(QSerialPort::AllDirections);
  port_->setDataTerminalReady(true);
  port_->setRequestToSend(true);
  port_->clearError();
  return true;
}

bool SerialPort::WaitingData() const {
  return Active() && (readFailed_ || port_->bytesAvailable() > 0);
}

std::optional<QByteArray> SerialPort::ReadAll() {
  if (!Active() || readFailed_) return std::nullopt;
  return port_->readAll();
}

void SerialPort::Write(const QByteArray& bytes) {
  if (!Active()) return;
  port_->write(bytes);
  port_->flush();
}

void SerialPort::OnError(int error) {
  // When the other end hangs up, Qt reports a read error over and over while the port stays open: the
  // first one is what counts.
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  if (!Active() || readFailed_) return;
  readFailed_ = true;
  errorText_ = port_->errorString();
  QMetaObject::invokeMethod(this, &SerialPort::RxData, Qt::QueuedConnection);
}

}  // namespace sonabrik

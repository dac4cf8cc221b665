#include "device/SerialLink.h"

#include "device/SerialPort.h"

namespace sonabrik {

SerialLink::SerialLink(QObject* parent) : SerialLink(TimeSource::Steady(), parent) {}

SerialLink::SerialLink(const TimeSource& clock, QObject* parent)
    : QObject(parent), port_(new SerialPort(replies_, clock)) {
  thread_.setObjectName(QStringLiteral("serial port"));
  port_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, port_, &QObject::deleteLater);
  connect(port_, &SerialPort::Received, this, &SerialLink::HandOver);
  thread_.start();
}

SerialLink::~SerialLink() {
  SetActive(false);
  thread_.quit();
  thread_.wait();
}

// The port's thread never waits for this one, so the blocking calls below cannot deadlock, also when
// made from the handler of a failed read.
bool SerialLink::SetActive(bool active) {
  if (active == active_) return true;
  if (!active) {
    QMetaObject::invokeMethod(port_, &SerialPort::Close, Qt::BlockingQueuedConnection);
    replies_.Clear();
    active_ = false;
    return true;
  }
  replies_.Clear();
  QMetaObject::invokeMethod(
      port_, [this] { errorText_ = port_->Open(device_); }, Qt::BlockingQueuedConnection);
  active_ = errorText_.isEmpty();
  return active_;
}

bool SerialLink::Open(const QString& device) {
  SetActive(false);
  SetDevice(device);
  return SetActive(true);
}

bool SerialLink::WaitingData() const {
  return active_ && replies_.Waiting();
}

std::optional<QByteArray> SerialLink::Read() {
  if (!active_) return std::nullopt;
  return replies_.Take();
}

void SerialLink::Write(const QByteArray& bytes) {
  if (!active_) return;
  QMetaObject::invokeMethod(
      port_, [this, &bytes] { port_->Write(bytes); }, Qt::BlockingQueuedConnection);
}

void SerialLink::HandOver() {
  if (active_ && replies_.HandOver([this] { emit RxData(); }))
    QMetaObject::invokeMethod(this, &SerialLink::HandOver, Qt::QueuedConnection);
}

}  // namespace sonabrik

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the board session needs of the line to the board: a serial port (SerialLink), or a model of the
// line where the conversation is tried without one.
namespace sonabrik {

class BoardLine {
 public:
  virtual ~BoardLine() = default;

  // The port name of the last opening, or the one to be opened.
  virtual QString Device() const = 0;
  // Opens `device`; false when it cannot, and ErrorText says why.
  virtual bool Open(const QString& device) = 0;
  virtual QString ErrorText() const = 0;
  // Sends pending output first; forgets every byte and reply not yet read.
  virtual void Close() = 0;
  virtual bool Active() const = 0;

  // True when a reply waits to be read, or reading has failed; false when the line is closed.
  virtual bool WaitingData() const = 0;
  // The next reply; none when reading has failed (told once) or the line is closed.
  virtual std::optional<QByteArray> Read() = 0;
  // On a closed line nothing goes out.
  virtual void Write(const QByteArray& bytes) = 0;
};

}  // namespace sonabrik

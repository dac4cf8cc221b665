#pragma once

#include "device/Download.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Every message the program shows, in the window and on the terminal. Texts built from the port name
// take it as it stands.
namespace sonabrik::msg {

inline constexpr char kWarning[] = "Warning";
inline constexpr char kInfo[] = "Info";
inline constexpr char kError[] = "Error";

inline constexpr char kTrackListEmpty[] = "Track list is empty";
inline constexpr char kNotDetected[] = "ISD1700 is not detected";
inline constexpr char kOverCapacity[] = "Total duration exceeds ISD1700 capacity";
inline constexpr char kDownloaded[] = "Tracks downloaded!";
inline constexpr char kStopped[] = "Stopped";
inline constexpr char kMemoryFull[] = "ISD1700 memory is full!";
inline constexpr char kWrongFormat[] = "Wrong data format from MCU";
// The board let a command's time pass, or answered it with something that command cannot have.
inline constexpr char kNoAnswer[] = "No answer from MCU";
inline constexpr char kUnexpectedAnswer[] = "Unexpected answer from MCU";
// Verify pressed with nothing it could check, or while a download records.
inline constexpr char kNothingToVerify[] = "No track has its Start and End yet: download first";
inline constexpr char kDownloadRunning[] = "Wait until the download has ended";

inline QString RefusalText(StartRefusal refusal, const QString& port);

inline QString PortNotActive(const QString& port) {
  return port + QStringLiteral(" is not active");
}
// With the line that says how to get the right to the port, when its group is what this user lacks.
inline QString FailedToStart(const QString& port, const std::optional<QString>& deniedGroup = std::nullopt) {
  QString text = QStringLiteral("Failed to start ") + port;
  if (deniedGroup)
    text += QStringLiteral(
                "\nThis user may not use the port: join the group %1 (sudo adduser \"$USER\" %1), "
                "then log out and in again.")
                .arg(*deniedGroup);
  return text;
}
inline QString ReadError(const QString& port) {
  return port + QStringLiteral(" read error. Port stopped");
}
// A clip that cannot be opened, or whose output is gone, during a download or a preview.
inline QString CannotPlay(const QString& file) {
  return QStringLiteral("Cannot play ") + file;
}

// The rows (numbered from 0) whose clip the output let fall silent for a while: the chip holds the gap.
// Numbered from 1 here, as the user counts the list's rows.
inline QString DroppedOut(const QList<int>& rows) {
  QStringList numbers;
  for (const int row : rows) numbers << QString::number(row + 1);
  if (numbers.isEmpty()) return {};
  const QString last = numbers.takeLast();
  const QString which = numbers.isEmpty() ? QStringLiteral("track ") + last
                                          : QStringLiteral("tracks ") + numbers.join(QStringLiteral(", ")) +
                                                QStringLiteral(" and ") + last;
  return QStringLiteral("Sound dropped out during %1: download again").arg(which);
}
// The sound output the user chose cannot be had now.
inline QString OutputMissing(const QString& device) {
  return QStringLiteral("The sound output \"%1\" is not there: the system's default output plays instead")
      .arg(device);
}

inline QString RefusalText(StartRefusal refusal, const QString& port) {
  switch (refusal) {
    case StartRefusal::PortNotActive:
      return PortNotActive(port);
    case StartRefusal::TrackListEmpty:
      return QString::fromLatin1(kTrackListEmpty);
    case StartRefusal::NotDetected:
      return QString::fromLatin1(kNotDetected);
    case StartRefusal::OverCapacity:
      break;
  }
  return QString::fromLatin1(kOverCapacity);
}

}  // namespace sonabrik::msg

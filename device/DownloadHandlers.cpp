#include "app/Messages.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/SerialLink.h"
#include "tracks/TrackRows.h"

#include <QProgressBar>
#include <QTreeWidget>

using namespace sonabrik;

namespace {

constexpr qint32 kStartRequest = 10;
constexpr qint32 kReady = 3002;
constexpr qint32 kRecording = 3003;
constexpr qint32 kFinished = 3005;
constexpr qint32 kStopped = 3006;
constexpr qint32 kMemoryFull = 3007;

}  // namespace

// Every step acts on the window's fields and the rows as they are now: nothing is locked while a
// download runs, so rows added, removed or moved meanwhile are taken as they stand.
void Tfrm_Main::ProcessDeviceCode(qint32 code) {
  if (code == kStartRequest) {
    StartRequest();
  } else if (code == kReady || KindOf(code) == ReplyKind::RowAddress) {
    RowAddressOrReady(code);
  } else if (code == kRecording) {
    RecordRow();
  } else if (code == kFinished) {
    SetProgressRunning(false);
    ShowMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kDownloaded),
                MessageKind::Information);
  } else if (code == kStopped) {
    ShowMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kStopped),
                MessageKind::Information);
  } else if (code == kMemoryFull) {
    StopPlayback();
    SetProgressRunning(false);
    ShowMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kMemoryFull),
                MessageKind::Information);
  }
  // 3004, and any code outside these, leads to nothing.
}

void Tfrm_Main::StartRequest() {
  const auto refuse = [this](const QString& text) {
    ShowMessage(QString::fromLatin1(msg::kWarning), text, MessageKind::Warning);
  };
  if (!sdpo_Port->Active()) return refuse(msg::PortNotActive(sdpo_Port->Device()));
  if (RowCount(*lstvw_Files) == 0) return refuse(QString::fromLatin1(msg::kTrackListEmpty));
  if (str_Model == QLatin1String(kUnknownModel)) return refuse(QString::fromLatin1(msg::kNotDetected));
  // Written so that a total that is not a number refuses too.
  if (!(dbl_Duration < dbl_Capacity)) return refuse(QString::fromLatin1(msg::kOverCapacity));

  ClearAddresses();
  SetProgressRunning(true);
  int_Track = -1;
  int_Address = kFirstRowAddress;
  // A paused output is running again before the first clip has to start.
  audio_.WakeOutput();
  sdpo_Port->Write(QByteArrayLiteral("E"));
}

// The MCU reports the row at which the next recording will begin, so the row just recorded ends one
// before it.
void Tfrm_Main::RowAddressOrReady(qint32 code) {
  if (code != kReady) {
    // An address that names no row (none started yet, or the row was removed) writes nothing.
    if (int_Track >= 0 && int_Track < RowCount(*lstvw_Files)) {
      SetRowText(*lstvw_Files, int_Track, TrackColumn::Start, RowAddressText(int_Address));
      SetRowText(*lstvw_Files, int_Track, TrackColumn::End, RowAddressText(code - 1));
    }
    int_Address = code;
  }
  ++int_Track;
  sdpo_Port->Write(int_Track < RowCount(*lstvw_Files) ? QByteArrayLiteral("R") : QByteArrayLiteral("X"));
}

void Tfrm_Main::RecordRow() {
  if (int_Track < 0 || int_Track >= RowCount(*lstvw_Files)) return;
  const QString file = RowFileName(*lstvw_Files, int_Track);
  if (!PlayRowFile(int_Track, [this, file](StreamEnd end) { DownloadSyncProc(end, file); })) {
    // Left alone, the chip would record silence until the user noticed.
    StopDownload();
    ShowMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(file), MessageKind::Error);
  }
}

void Tfrm_Main::DownloadSyncProc(StreamEnd end, const QString& fileName) {
  if (end == StreamEnd::Played) return DownloadTrackEnded();
  // The output died under the clip: the chip holds a cut recording, so the download goes no further.
  StopDownload();
  ShowMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(fileName), MessageKind::Error);
}

void Tfrm_Main::DownloadTrackEnded() {
  audio_.Stop(hndl_Stream);
  audio_.Free(hndl_Stream);
  sdpo_Port->Write(QByteArrayLiteral("S"));
}

void Tfrm_Main::btbtn_StartClick(QObject*) {
  ProcessDeviceCode(kStartRequest);
}

void Tfrm_Main::btbtn_StopClick(QObject*) {
  // Before the first tick of the first download there is nothing to stop.
  if (prgbr_Progress->value() > 0) StopDownload();
}

void Tfrm_Main::StopDownload() {
  StopPlayback();
  SetProgressRunning(false);
  if (sdpo_Port->Active()) sdpo_Port->Write(QByteArrayLiteral("C"));
}

void Tfrm_Main::btbtn_DetectClick(QObject*) {
  if (sdpo_Port->Active()) {
    str_Model = QString::fromLatin1(kUnknownModel);
    dbl_Capacity = 0;
    sdpo_Port->Write(QByteArrayLiteral("D"));
  } else {
    ShowMessage(QString::fromLatin1(msg::kWarning), msg::PortNotActive(sdpo_Port->Device()),
                MessageKind::Warning);
  }
  UpdateSummary();
}

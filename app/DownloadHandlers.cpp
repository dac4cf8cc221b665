#include "app/Messages.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/SerialLink.h"
#include "protocol/Protocol.h"

#include <QProgressBar>
#include <QTreeWidget>

using namespace sonabrik;

namespace {

constexpr qint32 kStartRequest = 10;

}  // namespace

// Every step acts on the window's fields and the rows as they are now: nothing is locked while a
// download runs, so rows added, removed or moved meanwhile are taken as they stand. A reply gets here
// only as the answer to the command it belongs to (DispatchDeviceCode).
void Tfrm_Main::ProcessDeviceCode(qint32 code) {
  if (code == kStartRequest) {
    StartRequest();
  } else if (code == REPLY_ERASED || KindOf(code) == ReplyKind::RowAddress) {
    RowAddressOrReady(code);
  } else if (code == REPLY_RECORDING) {
    RecordRow();
  } else if (code == REPLY_FINISHED) {
    EndDownload();
    SetProgressRunning(false);
    ShowMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kDownloaded),
                MessageKind::Information);
  } else if (code == REPLY_STOPPED) {
    ShowMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kStopped),
                MessageKind::Information);
  } else if (code == REPLY_MEMORY_FULL) {
    EndDownload();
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
  // A clip of an earlier start would send its "S" into this one, and a preview moving on to its next
  // row would take the download's row index: whatever plays stops here.
  StopPlayback();
  // Answers still owed to an earlier start belong to it, not to this one.
  EndDownload();
  downloading_ = true;
  int_Track = -1;
  int_Address = FIRST_MESSAGE_ROW;
  // A paused output is running again before the first clip has to start.
  audio_.WakeOutput();
  SendCommand(CMD_ERASE);
}

// The MCU reports the row at which the next recording will begin, so the row just recorded ends one
// before it.
void Tfrm_Main::RowAddressOrReady(qint32 code) {
  if (code != REPLY_ERASED) {
    recording_ = false;
    // An address that names no row (the row was removed) writes nothing.
    if (int_Track >= 0 && int_Track < RowCount(*lstvw_Files)) {
      SetRowText(*lstvw_Files, int_Track, TrackColumn::Start, RowAddressText(int_Address));
      SetRowText(*lstvw_Files, int_Track, TrackColumn::End, RowAddressText(code - 1));
    }
    int_Address = code;
  }
  ++int_Track;
  SendCommand(int_Track < RowCount(*lstvw_Files) ? CMD_RECORD : CMD_FINISH);
}

void Tfrm_Main::RecordRow() {
  // The row was removed since its "R": the chip would record silence until it is full.
  if (int_Track < 0 || int_Track >= RowCount(*lstvw_Files)) return StopDownload();
  const QString file = RowFileName(*lstvw_Files, int_Track);
  if (!PlayRowFile(int_Track, [this, file](StreamEnd end) { DownloadSyncProc(end, file); })) {
    // Left alone, the chip would record silence until the user noticed.
    StopDownload();
    ShowMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(file), MessageKind::Error);
    return;
  }
  recording_ = true;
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
  SendCommand(CMD_STOP);
}

void Tfrm_Main::btbtn_StartClick(QObject*) {
  ProcessDeviceCode(kStartRequest);
}

void Tfrm_Main::btbtn_StopClick(QObject*) {
  // Before the first tick of the first download there is nothing to stop.
  if (prgbr_Progress->value() > 0) StopDownload();
}

void Tfrm_Main::StopDownload() {
  EndDownload();
  StopPlayback();
  SetProgressRunning(false);
  if (sdpo_Port->Active()) SendCommand(CMD_CANCEL);
}

// Whatever ended the download: the answers it is still owed are dropped when they come.
void Tfrm_Main::EndDownload() {
  downloading_ = false;
  recording_ = false;
  owed_.DropDownload();
}

// The board and the program no longer agree on where the download stands: nothing it still owes is
// believed, and its answer to "C" is where the two meet again.
void Tfrm_Main::FailDownload(const QString& text) {
  owed_.Clear();
  StopDownload();
  ShowMessage(QString::fromLatin1(msg::kError), text, MessageKind::Error);
}

void Tfrm_Main::btbtn_DetectClick(QObject*) {
  if (sdpo_Port->Active()) {
    str_Model = QString::fromLatin1(kUnknownModel);
    dbl_Capacity = 0;
    SendCommand(CMD_DETECT);
  } else {
    ShowMessage(QString::fromLatin1(msg::kWarning), msg::PortNotActive(sdpo_Port->Device()),
                MessageKind::Warning);
  }
  UpdateSummary();
}

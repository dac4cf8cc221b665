// The download's buttons and what the window shows of it; the download itself is a Download below.
#include "app/ClipEnds.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/ChipModels.h"
#include "device/DeviceCode.h"
#include "device/Messages.h"
#include "device/SerialLink.h"
#include "protocol/Protocol.h"

#include <QProgressBar>
#include <QTreeWidget>

using namespace sonabrik;

namespace sonabrik {

int WindowRows::RowCount() const {
  return sonabrik::RowCount(*window_.lstvw_Files);
}

QString WindowRows::FileName(int row) const {
  return RowFileName(*window_.lstvw_Files, row);
}

bool WindowClipPlayer::PlayClip(const QString& file) {
  return window_.PlayFile(file, [this, file](StreamEnd end) { window_.DownloadSyncProc(end, file); });
}

void WindowClipPlayer::StopClip() {
  window_.StopPlayback();
}

void WindowClipPlayer::WakeOutput() {
  window_.Audio().WakeOutput();
}

}  // namespace sonabrik

void Tfrm_Main::ProcessDeviceCode(Download::Event event) {
  switch (event) {
    case Download::Event::Finished: {
      SetProgressRunning(false);
      // Every row has its addresses, but a gap the output let through is in the chip too.
      const bool gapped = !download_->GappedRows().isEmpty();
      MessageKind kind = gapped ? MessageKind::Warning : MessageKind::Information;
      QString text =
          gapped ? msg::DroppedOut(download_->GappedRows()) : QString::fromLatin1(msg::kDownloaded);
      // A board that said it cannot play back is not asked again after each download.
      const bool verifying = verifyAfterDownload_ && !cannotPlayBack_;
      ChipWritten();
      if (!verifying)
        text += LogWrittenChip(
            NotVerifiedCheck(cannotPlayBack_ ? QStringLiteral("this board cannot play messages back")
                                             : QStringLiteral("turned off")),
            kind);
      PostMessage(CaptionOf(kind), text, kind);
      if (verifying) StartVerify();
      break;
    }
    case Download::Event::MemoryFull:
      SetProgressRunning(false);
      PostMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kMemoryFull),
                  MessageKind::Information);
      break;
    case Download::Event::Stopped:
      PostMessage(QString::fromLatin1(msg::kInfo), QString::fromLatin1(msg::kStopped),
                  MessageKind::Information);
      break;
    case Download::Event::Ended:
      SetProgressRunning(false);
      break;
    case Download::Event::Unexpected:
      PostMessage(QString::fromLatin1(msg::kError), QString::fromLatin1(msg::kUnexpectedAnswer),
                  MessageKind::Error);
      break;
  }
}

void Tfrm_Main::btbtn_StartClick(QObject*) {
  if (DetectBeforeNextChip()) return;
  const std::optional<StartRefusal> refusal = CheckStart(
      board_->Active(), RowCount(*lstvw_Files), chip_.has_value(), dbl_Duration, chip_ ? chip_->capacity : 0);
  // A board that is starting tells which chip it has as it comes up: Start waits for that.
  if (refusal == StartRefusal::NotDetected && board_->Starting()) {
    startWhenStarted_ = true;
    return;
  }
  if (refusal) {
    ShowMessage(QString::fromLatin1(msg::kWarning), msg::RefusalText(*refusal, sdpo_Port->Device()),
                MessageKind::Warning);
    return;
  }
  // The board cannot play back and record at once: the verification gives way, without a box of its own.
  if (verify_->Running()) verify_->Stop(true);
  ClearAddresses();
  SetProgressRunning(true);
  download_->Start();
}

void Tfrm_Main::DownloadSyncProc(StreamEnd end, const QString&) {
  if (end == StreamEnd::Played) return DownloadTrackEnded();
  download_->ClipEnded(ClipEndOf(end));
}

void Tfrm_Main::DownloadTrackEnded() {
  download_->ClipEnded(ClipEnd::Whole);
}

void Tfrm_Main::btbtn_StopClick(QObject*) {
  if (verify_->Running()) return verify_->Stop();
  // Before the first tick of the first download there is nothing to stop.
  if (prgbr_Progress->value() > 0) StopDownload();
}

void Tfrm_Main::StopDownload() {
  download_->Stop();
}

void Tfrm_Main::btbtn_DetectClick(QObject*) {
  if (board_->Active()) {
    chip_.reset();
    board_->Send(CMD_DETECT);
  } else {
    ShowMessage(QString::fromLatin1(msg::kWarning), msg::PortNotActive(sdpo_Port->Device()),
                MessageKind::Warning);
  }
  UpdateSummary();
}

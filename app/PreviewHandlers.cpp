#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "device/Messages.h"

#include <QSlider>
#include <QTreeWidget>

using namespace sonabrik;

bool Tfrm_Main::IsPlaying() {
  return audio_.IsPlaying(hndl_Stream);
}

void Tfrm_Main::btbtn_PlayClick(QObject*) {
  const int selected = SelectedRow(*lstvw_Files);
  const bool playing = IsPlaying();
  const bool otherRow = selected != int_Track;  // StopPlayback forgets int_Track
  if (!playing && selected < 0) return;
  // The chip records whatever plays, and a preview takes the download's row index: Play ends a
  // download as Stop does, rather than leave the chip recording silence until it is full.
  if (download_->Running()) StopDownload();
  if (!playing) return PlayTrack(false);
  StopPlayback();
  if (otherRow) PlayTrack(false);
}

void Tfrm_Main::PlayTrack(bool next) {
  if (next) {
    audio_.Free(hndl_Stream);  // it has ended: nothing to stop
    ClearSelection(*lstvw_Files);
    ++int_Track;
    // Rows may have been removed or moved meanwhile: the count is read now.
    if (int_Track >= RowCount(*lstvw_Files)) {
      int_Track = -1;
      return;
    }
    SelectRow(*lstvw_Files, int_Track);
  } else {
    const int selected = SelectedRow(*lstvw_Files);
    if (selected < 0) return;
    int_Track = selected;
  }
  const QString file = RowFileName(*lstvw_Files, int_Track);
  if (PlayRowFile(int_Track, [this, file](StreamEnd end) { PreviewSyncProc(end, file); })) return;
  // The preview ends here, and says why, rather than stopping as if the row had played.
  StopPlayback();
  ShowMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(file), MessageKind::Error);
}

void Tfrm_Main::PreviewSyncProc(StreamEnd end, const QString& file) {
  // A dropout costs the preview nothing but the moment of silence the user heard.
  if (end != StreamEnd::Failed) {
    PlayTrack(true);
    return;
  }
  // The output died under the clip: every row after it would fail the same way.
  StopPlayback();
  ShowMessage(QString::fromLatin1(msg::kError), msg::CannotPlay(file), MessageKind::Error);
}

void Tfrm_Main::trkbr_VolumeChange(QObject*) {
  audio_.SetMasterVolume(static_cast<float>(trkbr_Volume->value()) / 100.0f);
}

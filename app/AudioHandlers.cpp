#include "app/TrackRows.h"
#include "app/Unit1.h"

using namespace sonabrik;

void Tfrm_Main::InitAudio() {
  // Probing the devices takes a tenth of a second: the window shows meanwhile. Without an output the
  // program still works: files open and measure, playing does nothing.
  audio_.OpenOutputInBackground();
}

void Tfrm_Main::FreeAudio() {
  StopPlayback();
  audio_.CloseOutput();
}

void Tfrm_Main::StopPlayback() {
  audio_.Stop(hndl_Stream);
  audio_.Free(hndl_Stream);
  int_Track = -1;
}

bool Tfrm_Main::PlayRowFile(qint32 row, std::function<void(StreamEnd end)> ended) {
  // Empty for a row that is not there.
  return PlayFile(RowFileName(*lstvw_Files, row), std::move(ended));
}

bool Tfrm_Main::PlayFile(const QString& file, std::function<void(StreamEnd end)> ended) {
  // A paused output starts again while the file opens.
  audio_.WakeOutput();
  // At most one stream at a time: one whose end was not taken up yet goes first.
  audio_.Stop(hndl_Stream);
  audio_.Free(hndl_Stream);
  hndl_Stream = file.isEmpty() ? 0 : audio_.OpenFileStream(file);
  if (hndl_Stream == 0) return false;
  audio_.SetEndOfStream(hndl_Stream, [this, ended = std::move(ended)](StreamHandle stream, StreamEnd end) {
    HandOverStreamEnd(stream, [ended, end] { ended(end); });
  });
  audio_.Play(hndl_Stream);
  if (audio_.IsPlaying(hndl_Stream)) return true;
  // No output: nothing of this stream will ever be heard, so none is left behind.
  audio_.Free(hndl_Stream);
  return false;
}

void Tfrm_Main::HandOverStreamEnd(StreamHandle stream, std::function<void()> act) {
  // Queued on the window: the event waits for the UI thread and dies with the window.
  QMetaObject::invokeMethod(
      this,
      [this, stream, act = std::move(act)] {
        // A stream stopped, freed or replaced meanwhile has lost its say.
        if (stream != 0 && stream == hndl_Stream && audio_.Exists(stream)) act();
      },
      Qt::QueuedConnection);
}

#include "app/Unit1.h"

using namespace sonabrik;

void Tfrm_Main::InitAudio() {
  // Without an output the program still works: files open and measure, playing does nothing.
  audio_.OpenOutput();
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

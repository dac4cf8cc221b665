#include "app/Icons.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sonabrik"));
  QApplication::setWindowIcon(sonabrik::LoadAppIcon());

  sonabrik::AudioEngine audio(sonabrik::CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  window.show();
  return QApplication::exec();
}

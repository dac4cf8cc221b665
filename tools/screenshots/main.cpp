// Takes the README's pictures from the real window: a download under way against tools/mcu-sim, and the
// About window. Run by scripts/screenshots under Xvfb with a private sound server, so that what the
// pictures show is what a user's desktop shows.
//
//   screenshots LINK OUTDIR CLIPDIR   LINK: the sim's /tmp link, already running; CLIPDIR: where the clips
//                                     are made for the while, a folder that reads like a user's

#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A soft two-tone chime, so that the clips sound like what a voice gadget plays, not like a test.
bool WriteChime(const QString& path, double seconds, double hz) {
  constexpr int kRate = 22050;
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
  if (!file) return false;
  const auto frames = static_cast<sf_count_t>(seconds * kRate);
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (sf_count_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double fade = std::min(1.0, std::min(t, seconds - t) * 20.0);
    samples[static_cast<std::size_t>(i)] = static_cast<float>(
        0.3 * fade * (std::sin(2 * M_PI * hz * t) + 0.5 * std::sin(2 * M_PI * hz * 1.5 * t)));
  }
  const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
  sf_close(file);
  return ok;
}

// The clips in a folder of the user's: made only where no file is, and removed again with the folder, if
// it was made for them.
class ClipFolder {
 public:
  explicit ClipFolder(const QString& path) : dir_(path), made_(!dir_.exists()) {}
  ~ClipFolder() {
    for (const QString& file : files_) QFile::remove(file);
    if (made_) QDir().rmdir(dir_.path());
  }
  ClipFolder(const ClipFolder&) = delete;
  ClipFolder& operator=(const ClipFolder&) = delete;

  // The new clip's path, or empty when a file of that name is there already or it cannot be written.
  QString Add(const char* name, double seconds, double hz) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    if (!dir_.mkpath(QStringLiteral(".")) || QFileInfo::exists(path)) {
      std::fprintf(stderr, "screenshots: %s is there already or cannot be made\n", qPrintable(path));
      return {};
    }
    files_ << path;
    return WriteChime(path, seconds, hz) ? path : QString();
  }

 private:
  QDir dir_;
  bool made_;
  QStringList files_;
};

bool WaitFor(const std::function<bool()>& done, int ms) {
  return QTest::qWaitFor(done, ms);
}

bool Save(QWidget& widget, const QString& path) {
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: screenshots LINK OUTDIR CLIPDIR\n");
    return 2;
  }
  const QString link = QString::fromLocal8Bit(argv[1]);
  const QDir out(QString::fromLocal8Bit(argv[2]));

  ClipFolder clips(QDir::cleanPath(QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath()));
  const struct {
    const char* name;
    double seconds;
    double hz;
  } kClips[] = {{"welcome.wav", 2.4, 523},
                {"door-open.wav", 1.6, 659},
                {"low-battery.wav", 3.1, 392},
                {"good-night.wav", 2.2, 587},
                {"alarm.wav", 1.2, 880}};
  QStringList files;
  for (const auto& clip : kClips) {
    files << clips.Add(clip.name, clip.seconds, clip.hz);
    if (files.last().isEmpty()) return 1;
  }

  sonabrik::AudioEngine audio(sonabrik::CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  // The boxes at the end of a download would wait for a click nobody gives.
  window.SetMessageBox([](const QString&, const QString&, sonabrik::MessageKind) {});
  window.SetQuestionBox([](auto&&...) { return sonabrik::Answer::Discard; });
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;

  window.OpenFiles(files);
  // The port as the user picks it: the list read afresh, then the entry chosen.
  window.cmbbx_Ports->showPopup();
  window.cmbbx_Ports->hidePopup();
  const int port = window.cmbbx_Ports->findText(link);
  if (port < 0) {
    std::fprintf(stderr, "screenshots: %s is not in the port list\n", qPrintable(link));
    return 1;
  }
  window.cmbbx_Ports->setCurrentIndex(port);
  emit window.cmbbx_Ports->activated(port);
  window.btbtn_Detect->click();
  if (!WaitFor([&] { return window.DetectedChip().has_value(); }, 5000)) return 1;

  // Mid-download: two rows done, the third playing, the bar on its way.
  window.btbtn_Start->click();
  if (!WaitFor([&] { return window.CurrentDownload().Track() == 2 && window.Playing(); }, 20000)) {
    std::fprintf(stderr, "screenshots: the download did not reach the third row\n");
    return 1;
  }
  sonabrik::SelectRow(*window.lstvw_Files, 2);
  QTest::qWait(1200);
  if (!Save(window, out.filePath(QStringLiteral("main-window.png")))) return 1;
  window.btbtn_Stop->click();
  QTest::qWait(300);

  // The About window is modal: it is taken and closed from a timer while the click waits for it.
  bool aboutSaved = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->inherits("Tfrm_About") || !top->isVisible()) continue;
      poll.stop();
      QTest::qWait(300);
      aboutSaved = Save(*top, out.filePath(QStringLiteral("about-window.png")));
      top->close();
      return;
    }
  });
  poll.start();
  QTimer::singleShot(5000, &poll, &QTimer::stop);
  window.btbtn_About->click();
  if (!aboutSaved) {
    std::fprintf(stderr, "screenshots: the About window did not open\n");
    return 1;
  }
  window.close();
  return 0;
}

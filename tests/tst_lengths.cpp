// Lengths against what playing yields. The import measures a file through the engine; what a play yields
// is counted through the stream that playing reads (at the file's own rate, so nothing is resampled),
// once and again for a replay. Cut, joined and odd files of every kind the import takes must measure
// exactly that, and the track list shows it; files no output can play, and files that are not files,
// are refused at once.

#include "AudioFixtures.h"
#include "PlayedFrames.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "audio/FileStream.h"
#include "tracks/NumberText.h"

#include <sndfile.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using sonabrik::AudioEngine;
using sonabrik::StreamHandle;

using fixtures::PlayedFrames;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites the frame count of the LAME/Xing tag in the first MPEG frame, leaving its byte count (and the
// file's size) as they are.
QByteArray WithTagFrames(QByteArray mp3, qint64 delta) {
  qsizetype tag = mp3.indexOf("Info");
  if (tag < 0 || tag > 64) tag = mp3.indexOf("Xing");
  if (tag < 0 || tag > 64 || !(static_cast<unsigned char>(mp3[tag + 7]) & 1)) return {};
  auto* count = reinterpret_cast<unsigned char*>(mp3.data() + tag + 8);
  const qint64 frames = (qint64{count[0]} << 24 | count[1] << 16 | count[2] << 8 | count[3]) + delta;
  for (int i = 0; i < 4; ++i) count[i] = static_cast<unsigned char>(frames >> (24 - 8 * i));
  return mp3;
}

// Blanks the LAME extension after a Xing/Info tag: its frame count stays, the encoder's delay is gone.
QByteArray WithoutLameExtension(QByteArray mp3) {
  qsizetype tag = mp3.indexOf("Info");
  if (tag < 0 || tag > 64) tag = mp3.indexOf("Xing");
  const qsizetype lame = mp3.indexOf("LAME", tag);
  if (tag < 0 || tag > 64 || lame < 0 || lame > tag + 200) return {};
  mp3.replace(lame, 36, QByteArray(36, '\0'));
  return mp3;
}

// Opens `path` for writing after `delay`, again and again, until told to stop: a reader blocked on a FIFO
// gets free, and the test fails instead of hanging.
class FifoRescue {
 public:
  FifoRescue(const QString& path, std::chrono::seconds delay)
      : thread_([this, name = QFile::encodeName(path), delay] {
          const auto deadline = std::chrono::steady_clock::now() + delay;
          while (!done_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // A writer that comes and goes ends each blocked open in turn (it then reads an empty file).
          for (; !done_; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            rescued_ = true;
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
          }
        }) {}
  ~FifoRescue() { Finish(); }
  bool Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> rescued_{false};
  std::thread thread_;
};

}  // namespace

class TestLengths : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void lengthIsWhatPlays_data();
  void lengthIsWhatPlays();
  void refused_data();
  void refused();
  void fifoThroughImport();

 private:
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString Clip(const QString& name, int format, int rate, int channels, double seconds);
  QString Mp3(const QString& name, int rate, int channels, double seconds, const QStringList& lameArguments);
  QString Bytes(const QString& name, const QByteArray& bytes);
  // The Duration the main window's list shows for `path` opened in it; empty when it is left out.
  QString ListedDuration(const QString& path);

  QTemporaryDir dir_;
  AudioEngine engine_{nullptr};  // measuring and opening need no output
};

QString TestLengths::Clip(const QString& name, int format, int rate, int channels, double seconds) {
  const QString path = Path(name);
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  const bool ok = fixtures::WriteAudio(path, format, rate, channels, frames, [rate](std::int64_t f, int) {
    return fixtures::Square(f, rate, 441.0, 0.5f);
  });
  return ok ? path : QString();
}

QString TestLengths::Mp3(const QString& name, int rate, int channels, double seconds,
                         const QStringList& lameArguments) {
  const QString wav = Clip(name + ".source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, seconds);
  const QString mp3 = Path(name);
  return !wav.isEmpty() && fixtures::EncodeMp3(wav, mp3, lameArguments) ? mp3 : QString();
}

QString TestLengths::Bytes(const QString& name, const QByteArray& bytes) {
  return !bytes.isEmpty() && fixtures::WriteBytes(Path(name), bytes) ? Path(name) : QString();
}

QString TestLengths::ListedDuration(const QString& path) {
  fixtures::WindowFixture fx;
  fx.window().OpenFiles({path});
  const QTreeWidget& list = *fx.window().lstvw_Files;
  return sonabrik::RowCount(list) == 1 ? sonabrik::RowText(list, 0, sonabrik::TrackColumn::Duration)
                                       : QString();
}

void TestLengths::initTestCase() {
  QVERIFY(dir_.isValid());
}

void TestLengths::lengthIsWhatPlays_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<double>("seconds");  // roughly what should play, so that 0 == 0 cannot pass; 0: refused
  QTest::addColumn<double>("tolerance");

  const auto half = [](const QByteArray& b) { return b.left(b.size() / 2); };
  const QString wav = Clip("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2.0);
  const QString aiff = Clip("a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 1, 2.0);
  const QString flac = Clip("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 2.0);
  const QString ogg = Clip("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 2.0);
  const QString opus = Clip("a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 2.0);
  const QString gsm = Clip("gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 2.0);
  const QString a44 = Mp3("a44.mp3", 44100, 2, 1.0, {"-V", "4"});
  const QString b16 = Mp3("b16.mp3", 16000, 1, 2.0, {"-b", "32"});
  const QString cbr = Mp3("cbr.mp3", 44100, 2, 2.0, {"-b", "128"});
  const QString notag = Mp3("notag.mp3", 44100, 2, 2.0, {"-V", "4", "-t"});

  QTest::newRow("wav") << wav << 2.0 << 0.0;
  // Odd lengths, mono, as the track list shows them.
  QTest::newRow("wav 1.2345 s") << Clip("d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1.2345) << 1.2345
                                << 0.001;
  QTest::newRow("flac 48 kHz 0.777 s")
      << Clip("d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 0.777) << 0.777 << 0.001;
  QTest::newRow("ogg vorbis 0.905 s")
      << Clip("d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 0.905) << 0.905 << 0.01;
  QTest::newRow("mp3 cbr 1.5 s") << Mp3("d-cbr.mp3", 44100, 2, 1.5, {"-b", "128"}) << 1.5 << 0.03;
  QTest::newRow("mp3 vbr") << Mp3("d-vbr.mp3", 44100, 2, 2.004, {"-V", "4"}) << 2.004 << 0.06;
  // Here only walking every frame tells the length, delay and padding included.
  QTest::newRow("mp3 vbr without xing tag")
      << Mp3("d-vbr-t.mp3", 44100, 2, 2.004, {"-V", "4", "-t"}) << 2.004 << 0.06;
  QTest::newRow("wav cut in half") << Bytes("cut.wav", half(ReadAll(wav))) << 1.0 << 0.01;
  QTest::newRow("wav with junk after its data")
      << Bytes("junk.wav", ReadAll(wav) + QByteArray(5000, 'x')) << 2.0 << 0.0;
  QTest::newRow("wav gsm 6.10") << gsm << 2.0 << 0.01;
  QTest::newRow("wav gsm 6.10 cut in half") << Bytes("cut-gsm.wav", half(ReadAll(gsm))) << 1.0 << 0.05;
  QTest::newRow("aiff") << aiff << 2.0 << 0.0;
  QTest::newRow("aiff cut in half") << Bytes("cut.aiff", half(ReadAll(aiff))) << 1.0 << 0.01;
  QTest::newRow("flac") << flac << 2.0 << 0.0;
  QTest::newRow("flac cut in half") << Bytes("cut.flac", half(ReadAll(flac))) << 1.0 << 0.1;
  QTest::newRow("ogg vorbis") << ogg << 2.0 << 0.0;
  QTest::newRow("ogg vorbis cut in half") << Bytes("cut.ogg", half(ReadAll(ogg))) << 0.8 << 0.3;
  QTest::newRow("opus") << opus << 2.0 << 0.0;
  QTest::newRow("opus cut in half") << Bytes("cut.opus", half(ReadAll(opus))) << 0.0 << 0.0;
  QTest::newRow("mp3 cbr") << cbr << 2.0 << 0.03;
  QTest::newRow("mp3 without tag") << notag << 2.0 << 0.06;
  QTest::newRow("mp3 cut in half") << Bytes("cut.mp3", half(ReadAll(cbr))) << 1.0 << 0.05;
  QTest::newRow("mp3 with text after its frames")
      << Bytes("text.mp3", ReadAll(notag) + QByteArray("lyrics ").repeated(300)) << 2.0 << 0.06;
  QTest::newRow("mp3 joined to itself") << Bytes("twice.mp3", ReadAll(cbr) + ReadAll(cbr)) << 4.0 << 0.1;
  QTest::newRow("mp3 16 kHz, then 44.1 kHz")
      << Bytes("b16a44.mp3", ReadAll(b16) + ReadAll(a44)) << 3.0 << 0.25;
  QTest::newRow("mp3 44.1 kHz, then 16 kHz")
      << Bytes("a44b16.mp3", ReadAll(a44) + ReadAll(b16)) << 3.0 << 0.25;
  QTest::newRow("mp3 xing tag without lame delay")
      << Bytes("xing.mp3", WithoutLameExtension(ReadAll(cbr))) << 2.0 << 0.05;
  QTest::newRow("mp3 tag counting too few frames")
      << Bytes("fewer.mp3", WithTagFrames(ReadAll(cbr), -20)) << 2.0 << 0.05;
  QTest::newRow("mp3 tag counting too many frames")
      << Bytes("more.mp3", WithTagFrames(ReadAll(cbr), 20)) << 2.0 << 0.05;
}

void TestLengths::lengthIsWhatPlays() {
  QFETCH(QString, path);
  QFETCH(double, seconds);
  QFETCH(double, tolerance);
  QVERIFY(!path.isEmpty());

  const StreamHandle handle = engine_.OpenFileStream(path);
  if (seconds == 0) {
    QCOMPARE(handle, StreamHandle{0});
    QVERIFY(!sonabrik::FileStream::Open(path, AudioEngine::kOutputRate));
    QCOMPARE(ListedDuration(path), QString());  // left out of the list
    return;
  }
  QVERIFY(handle != 0);
  const std::uint64_t bytes = engine_.LengthBytes(handle);
  const double measured = engine_.BytesToSeconds(handle, bytes);
  engine_.Free(handle);

  auto probe = sonabrik::FileStream::Open(path, AudioEngine::kOutputRate);
  QVERIFY(probe);
  const int rate = probe->SampleRate();
  const auto frames = static_cast<std::int64_t>(bytes / (4 * static_cast<std::uint64_t>(probe->Channels())));
  QCOMPARE(measured, static_cast<double>(frames) / rate);

  auto stream = sonabrik::FileStream::Open(path, rate);
  QVERIFY(stream);
  QCOMPARE(PlayedFrames(*stream), frames);
  QCOMPARE(PlayedFrames(*stream), frames);  // a replay starts over, also where the file cannot seek
  QVERIFY2(std::abs(measured - seconds) <= tolerance,
           qPrintable(QString("measures %1 s, expected about %2 s").arg(measured).arg(seconds)));
  // The track list shows that length, to the hundredth.
  QCOMPARE(ListedDuration(path), sonabrik::FormatTwoDecimals(measured));
}

void TestLengths::refused_data() {
  QTest::addColumn<QString>("path");
  // A few frames are enough: a rate this low made playing allocate hundreds of MB before.
  const auto wavAt = [this](const QString& name, int rate, std::int64_t frames) {
    const QString path = Path(name);
    return fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, frames,
                                [](std::int64_t, int) { return 0.5f; })
               ? path
               : QString();
  };
  QTest::newRow("wav at 1 Hz") << wavAt("1hz.wav", 1, 3);
  QTest::newRow("wav at 999 Hz") << wavAt("999hz.wav", 999, 2000);
  QTest::newRow("wav at 2 MHz") << wavAt("2mhz.wav", 2000000, 200000);
  QDir(dir_.path()).mkdir("folder.mp3");
  QTest::newRow("folder") << Path("folder.mp3");
  QTest::newRow("character device") << "/dev/zero";
  QVERIFY(mkfifo(QFile::encodeName(Path("fifo.wav")).constData(), 0600) == 0);
  QTest::newRow("fifo") << Path("fifo.wav");
}

void TestLengths::refused() {
  QFETCH(QString, path);
  QVERIFY(!path.isEmpty());
  FifoRescue rescue(path, std::chrono::seconds(5));
  const StreamHandle handle = engine_.OpenFileStream(path);
  QVERIFY2(!rescue.Finish(), "opening waited for a writer");
  QCOMPARE(handle, StreamHandle{0});
  QCOMPARE(engine_.LengthBytes(handle), std::uint64_t{0});
}

void TestLengths::fifoThroughImport() {
  const QString fifo = Path("import-fifo.mp3");
  QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
  const QString wav = Clip("beside-fifo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.5);

  AudioEngine audio(sonabrik::CreateDefaultAudioOutput());
  Tfrm_Main window(audio);
  // The list is dropped unsaved as the window closes.
  window.SetQuestionBox([](auto&&...) { return sonabrik::Answer::Discard; });
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  FifoRescue rescue(fifo, std::chrono::seconds(5));
  window.OpenFiles({fifo, wav, fifo});
  QVERIFY2(!rescue.Finish(), "the import waited for a writer");
  QCOMPARE(sonabrik::RowCount(*window.lstvw_Files), 1);
  QCOMPARE(sonabrik::RowText(*window.lstvw_Files, 0, sonabrik::TrackColumn::Duration), QString("0.50"));
  window.close();
}

QTEST_MAIN(TestLengths)
#include "tst_lengths.moc"

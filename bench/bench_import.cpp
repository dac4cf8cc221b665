// How fast files are measured for the track list, beside soxi over the same files.
//
//   build/bench/bench_import
//
// It writes 1000 short WAVs (20 ms to 0.5 s, 16 to 48 kHz, mono and stereo) and 50 MP3s (0.5 to 6 s; CBR,
// VBR with its Xing/LAME tag, and VBR without one, a third each) into a temporary folder, then measures
// each group twice, the first pass only warming the file cache:
//   ours  the four engine calls the import makes for a file: open a stream, its length in bytes, that
//         in seconds, free it;
//   soxi  one `soxi -D` process given the whole group (so its start-up is paid once, not per file).
// It prints files per second for both, and every file whose two durations differ by more than 0.5 ms.
// soxi does not take out an MP3's encoder delay and padding, so MP3s are expected on that list.
//
// Then two figures, each taken three times:
//   open to play  OpenFileStream alone, the whole cost before a play's first sample, for a 60 s file of
//                 each format and a 300 s MP3 without a Xing/LAME tag: median and worst of 20 opens;
//   import        the four calls above for 100 one-minute MP3s without a tag, all in a row, as adding
//                 them to the list does on the UI thread.

#include "AudioFixtures.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWavs = 1000;
constexpr int kMp3s = 50;
constexpr double kDifferenceSeconds = 0.0005;

struct Group {
  explicit Group(const char* name) : name(name) {}
  const char* name;
  QStringList paths;
  std::vector<double> ours;
  std::vector<double> soxi;
  double oursPerSecond = 0;
  double soxiPerSecond = 0;
};

double MeasureOurs(sonabrik::AudioEngine& engine, const QString& path) {
  const sonabrik::StreamHandle stream = engine.OpenFileStream(path);
  const double seconds = engine.BytesToSeconds(stream, engine.LengthBytes(stream));
  engine.Free(stream);
  return seconds;
}

std::vector<double> RunSoxi(const QStringList& paths) {
  QProcess soxi;
  soxi.start("soxi", QStringList{"-D"} + paths);
  std::vector<double> seconds;
  if (!soxi.waitForFinished(600000)) return seconds;
  for (const QByteArray& line : soxi.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) seconds.push_back(line.toDouble());
  return seconds;
}

void Measure(sonabrik::AudioEngine& engine, Group& group) {
  for (int pass = 0; pass < 2; ++pass) {
    group.ours.clear();
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : group.paths) group.ours.push_back(MeasureOurs(engine, path));
    group.oursPerSecond = group.paths.size() / (timer.nsecsElapsed() / 1e9);

    timer.restart();
    group.soxi = RunSoxi(group.paths);
    group.soxiPerSecond = group.paths.size() / (timer.nsecsElapsed() / 1e9);
  }
}

QString WriteClip(const QString& path, int rate, int channels, std::int64_t frames) {
  const bool ok =
      fixtures::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, frames,
                           [rate](std::int64_t f, int) { return fixtures::Square(f, rate, 441.0, 0.5f); });
  return ok ? path : QString();
}

QString WriteFormat(const QString& path, int format, int rate, double seconds, int channels = 2) {
  const bool ok =
      fixtures::WriteAudio(path, format, rate, channels, static_cast<std::int64_t>(seconds * rate),
                           [rate](std::int64_t f, int) { return fixtures::Square(f, rate, 441.0, 0.5f); });
  return ok ? path : QString();
}

QString WriteMp3(const QTemporaryDir& dir, const QString& name, double seconds,
                 const QStringList& arguments) {
  const QString wav =
      WriteFormat(dir.filePath(name + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, seconds);
  const QString mp3 = dir.filePath(name);
  const bool ok = !wav.isEmpty() && fixtures::EncodeMp3(wav, mp3, arguments);
  QFile::remove(wav);
  return ok ? mp3 : QString();
}

void OpenToPlay(sonabrik::AudioEngine& engine, const QTemporaryDir& dir) {
  struct Case {
    const char* name;
    QString path;
  };
  const std::vector<Case> cases = {
      {"WAV 16-bit", WriteFormat(dir.filePath("o.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 60)},
      {"AIFF 24-bit", WriteFormat(dir.filePath("o.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 60)},
      {"FLAC", WriteFormat(dir.filePath("o.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 60)},
      {"Ogg Vorbis", WriteFormat(dir.filePath("o.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 60)},
      {"Opus", WriteFormat(dir.filePath("o.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 60)},
      {"GSM 6.10 WAV", WriteFormat(dir.filePath("o-gsm.wav"), SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 60, 1)},
      {"MP3 CBR", WriteMp3(dir, "o-cbr.mp3", 60, {"-b", "128"})},
      {"MP3 VBR tagged", WriteMp3(dir, "o-vbr.mp3", 60, {"-V", "4"})},
      {"MP3 300 s no tag", WriteMp3(dir, "o-long.mp3", 300, {"-V", "4", "-t"})},
  };
  std::printf("\nopen to play, ms (median / worst of 20 opens), three runs:\n");
  for (const Case& c : cases) {
    if (c.path.isEmpty()) {
      std::printf("%-18s could not be written\n", c.name);
      continue;
    }
    std::printf("%-18s", c.name);
    for (int run = 0; run < 3; ++run) {
      std::vector<double> ms;
      for (int i = 0; i < 20; ++i) {
        QElapsedTimer timer;
        timer.start();
        const sonabrik::StreamHandle stream = engine.OpenFileStream(c.path);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (!stream) ms.back() = NAN;
        engine.Free(stream);
      }
      std::sort(ms.begin(), ms.end());
      std::printf("  %7.3f / %7.3f", ms[ms.size() / 2], ms.back());
    }
    std::printf("\n");
  }
}

void ImportUntagged(sonabrik::AudioEngine& engine, const QTemporaryDir& dir) {
  // One encoding, copied: every file is still opened, walked and measured on its own.
  const QString source = WriteMp3(dir, "minute.mp3", 60, {"-V", "4", "-t"});
  QStringList paths;
  for (int i = 0; i < 100 && !source.isEmpty(); ++i) {
    const QString path = dir.filePath(QString("minute%1.mp3").arg(i));
    if (QFile::copy(source, path)) paths << path;
  }
  if (paths.size() != 100) {
    std::printf("\nimport: could not write 100 MP3s\n");
    return;
  }
  for (const QString& path : paths) MeasureOurs(engine, path);  // warms the file cache
  std::printf("\nimport of 100 one-minute MP3s without a tag, s, three runs:");
  double total = 0;
  for (int run = 0; run < 3; ++run) {
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : paths) total += MeasureOurs(engine, path);
    std::printf("  %.4f", timer.nsecsElapsed() / 1e9);
  }
  std::printf("   (%.2f s of audio each)\n", total / 300);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const int rates[] = {44100, 22050, 48000, 16000};

  Group wavs("WAV");
  for (int i = 0; i < kWavs; ++i) {
    const int rate = rates[i % 4];
    const std::int64_t frames = rate / 50 + static_cast<std::int64_t>(i % 97) * rate / 200 + i % 13;
    const QString path = WriteClip(dir.filePath(QString("w%1.wav").arg(i)), rate, 1 + i % 2, frames);
    if (path.isEmpty()) {
      std::fprintf(stderr, "could not write %d WAVs\n", kWavs);
      return 2;
    }
    wavs.paths << path;
  }

  Group mp3s("MP3");
  const QStringList modes[] = {{"-b", "128"}, {"-V", "4"}, {"-V", "4", "-t"}};
  for (int i = 0; i < kMp3s; ++i) {
    const int rate = i % 5 == 4 ? 22050 : 44100;
    const std::int64_t frames = rate / 2 + static_cast<std::int64_t>(i) * rate / 9 + 7 * i;
    const QString wav = WriteClip(dir.filePath(QString("m%1.wav").arg(i)), rate, 1 + i % 2, frames);
    const QString mp3 = dir.filePath(QString("m%1.mp3").arg(i));
    if (wav.isEmpty() || !fixtures::EncodeMp3(wav, mp3, modes[i % 3])) {
      std::fprintf(stderr, "could not encode MP3s: is lame installed?\n");
      return 2;
    }
    mp3s.paths << mp3;
  }

  // Measuring needs no output device.
  sonabrik::AudioEngine engine(nullptr);
  std::printf("%-5s %6s %14s %14s\n", "", "files", "ours files/s", "soxi files/s");
  for (Group* group : {&wavs, &mp3s}) {
    Measure(engine, *group);
    std::printf("%-5s %6lld %14.0f %14.0f\n", group->name, static_cast<long long>(group->paths.size()),
                group->oursPerSecond, group->soxiPerSecond);
  }

  for (Group* group : {&wavs, &mp3s}) {
    if (group->soxi.size() != group->ours.size()) {
      std::printf("\n%s: soxi gave %zu durations for %zu files\n", group->name, group->soxi.size(),
                  group->ours.size());
      continue;
    }
    int differing = 0;
    for (std::size_t i = 0; i < group->ours.size(); ++i) {
      const double diff = group->ours[i] - group->soxi[i];
      if (std::fabs(diff) <= kDifferenceSeconds) continue;
      if (differing++ == 0)
        std::printf("\n%s durations differing by more than %.1f ms:\n%-10s %12s %12s %10s\n", group->name,
                    kDifferenceSeconds * 1000, "file", "ours s", "soxi s", "diff ms");
      std::printf("%-10s %12.6f %12.6f %10.3f\n", qPrintable(QFileInfo(group->paths[int(i)]).fileName()),
                  group->ours[i], group->soxi[i], diff * 1000);
    }
    if (differing == 0)
      std::printf("\n%s: all durations within %.1f ms of soxi\n", group->name, kDifferenceSeconds * 1000);
    else
      std::printf("%s: %d of %zu differ\n", group->name, differing, group->ours.size());
  }
  OpenToPlay(engine, dir);
  ImportUntagged(engine, dir);
  return 0;
}

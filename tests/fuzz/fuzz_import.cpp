// Arbitrary bytes as an audio file, through what the import and a play do with it: the engine opens and
// measures it, and the stream that playing reads is decoded to its end, twice (a replay starts over).
// The measured length must be exactly the frames each play yields; a file the engine refuses must not
// play at all.
//
// Started with an empty or missing corpus folder as its first argument, it first fills it with small
// files of every kind the import takes, made on the spot.

#include "PlayedFrames.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOutput.h"
#include "audio/FileStream.h"

#include <sndfile.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

using fixtures::PlayedFrames;

namespace {

void WriteSeed(const QDir& dir, const QString& name, int format, int rate, int channels, int frames) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(QFile::encodeName(dir.filePath(name)).constData(), SFM_WRITE, &info);
  if (!file) return;
  std::vector<float> samples(static_cast<std::size_t>(frames * channels));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

void WriteSeeds(const QDir& dir) {
  WriteSeed(dir, "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 300);
  WriteSeed(dir, "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 2, 200);
  WriteSeed(dir, "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 400);
  WriteSeed(dir, "adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1, 1100);
  WriteSeed(dir, "gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 800);
  WriteSeed(dir, "pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 22050, 2, 200);
  WriteSeed(dir, "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 1500);
  WriteSeed(dir, "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 8000, 1, 2000);
  WriteSeed(dir, "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 8000, 1, 2000);
  WriteSeed(dir, "source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 4000);
  const QString source = dir.filePath("source.wav");
  QProcess::execute("lame", {"--quiet", "-b", "8", source, dir.filePath("cbr.mp3")});
  QProcess::execute("lame", {"--quiet", "-V", "9", "-t", source, dir.filePath("vbr-notag.mp3")});
  QProcess::execute("lame", {"--quiet", "-V", "9", source, dir.filePath("vbr.mp3")});
  QFile::remove(source);
}

QString g_path;
sonabrik::AudioEngine* g_engine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  for (int i = 1; i < *argc; ++i) {
    if ((*argv)[i][0] == '-') continue;
    QDir corpus(QString::fromLocal8Bit((*argv)[i]));
    if (corpus.mkpath(".") && corpus.isEmpty()) WriteSeeds(corpus);
    break;
  }
  g_path = QDir::temp().filePath(QString("sonabrik-fuzz-import-%1").arg(getpid()));
  // Measuring needs no output device.
  g_engine = new sonabrik::AudioEngine(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    QFile file(g_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  sonabrik::AudioEngine& engine = *g_engine;
  const sonabrik::StreamHandle handle = engine.OpenFileStream(g_path);
  auto stream = sonabrik::FileStream::Open(g_path, sonabrik::AudioEngine::kOutputRate);
  if (!handle || !stream) {
    if (handle || stream) {
      std::fprintf(stderr, "opened once and refused once\n");
      std::abort();
    }
    return 0;
  }
  const std::uint64_t bytes = engine.LengthBytes(handle);
  const double seconds = engine.BytesToSeconds(handle, bytes);
  engine.Free(handle);
  const auto measured =
      static_cast<std::int64_t>(bytes / (4 * static_cast<std::uint64_t>(stream->Channels())));

  auto own = sonabrik::FileStream::Open(g_path, stream->SampleRate());
  if (!own) std::abort();
  for (int play = 1; play <= 2; ++play) {
    const std::int64_t played = PlayedFrames(*own);
    if (played != measured) {
      std::fprintf(stderr, "measured %lld frames (%.6f s), play %d yields %lld\n",
                   static_cast<long long>(measured), seconds, play, static_cast<long long>(played));
      std::abort();
    }
  }
  return 0;
}

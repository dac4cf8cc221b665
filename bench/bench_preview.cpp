// Measures the silence the preview leaves between one row and the next as it plays on down the list.
//
// Run it against the private sound server, whose null sink's monitor it records:
//   source scripts/sound-server start
//   QT_QPA_PLATFORM=offscreen build/bench/bench_preview [runs]      # default: 3
//
// Each run makes a real main window with 20 rows of square-wave clips (0.3 to 0.68 s, WAV and FLAC in
// turn), selects the first row, presses Play and waits until the preview has played the last row. It
// prints for each run the GAP between rows, from one row's last sample leaving the output to the next
// row's first, as median and worst over the 19 joins, and how many rows were heard whole. The gap is
// the whole way round: the end heard, the engine's end notice, the hand-over to the UI thread,
// PlayTrack(true) opening the next file, and the output's latency before its first sample is heard.
// More than 19 silences means the output dropped audio inside a clip (a loaded machine); the engine's
// underrun and the device's dropout counters are printed beside them, and such a run's figures are
// not the preview's.

#include "AudioFixtures.h"
#include "WindowFixture.h"
#include "app/TrackRows.h"
#include "app/Unit1.h"
#include "audio/AudioEngine.h"

#include <sndfile.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using fixtures::Clock;

namespace {

constexpr int kRows = 20;
constexpr int kRate = sonabrik::AudioEngine::kOutputRate;
constexpr int kThreshold = 8000;

int Frames(int row) {
  return kRate * (300 + 20 * row) / 1000;
}

bool Run(const QTemporaryDir& dir, int run) {
  QStringList files;
  for (int row = 0; row < kRows; ++row) {
    const bool flac = row % 2 == 1;
    const QString path =
        dir.filePath(QStringLiteral("r%1-%2.%3").arg(run).arg(row).arg(flac ? "flac" : "wav"));
    const int format = flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (!fixtures::WriteAudio(path, format, kRate, 1, Frames(row),
                              [](std::int64_t f, int) { return fixtures::Square(f, kRate, 441, 0.5f); }))
      return false;
    files << path;
  }

  fixtures::WindowFixture fx(fixtures::WindowFixture::Sound::Real);
  Tfrm_Main& window = fx.window();
  if (!fx.Show()) return false;
  window.OpenFiles(files);
  fixtures::MonitorCapture capture;
  if (!capture.Start(qEnvironmentVariable("SONABRIK_TEST_SINK") + ".monitor")) return false;
  QTest::qWait(1000);  // the sink's latency settles once the recorder has joined it

  sonabrik::SelectRow(*window.lstvw_Files, 0);
  window.btbtn_Play->click();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (window.PreviewedRow() != -1 && Clock::now() < deadline) QTest::qWait(10);
  if (!capture.WaitUntilRecorded(Clock::now() + std::chrono::milliseconds(50), std::chrono::seconds(5)))
    return false;

  const fixtures::Span all = capture.FindSound(0, kThreshold);
  std::vector<fixtures::Span> gaps = capture.FindGaps(all, kThreshold);
  std::vector<double> ms;
  for (const fixtures::Span& gap : gaps) ms.push_back(1000.0 * double(gap.frames()) / kRate);
  int whole = 0;
  std::int64_t first = all.first;
  for (std::size_t i = 0; i <= gaps.size(); ++i) {
    const std::int64_t last = i < gaps.size() ? gaps[i].first - 1 : all.last;
    if (i < kRows && last - first + 1 == Frames(int(i))) ++whole;
    if (i < gaps.size()) first = gaps[i].last + 1;
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("run %d: no gaps found, %zu pieces\n", run, gaps.size() + 1);
    return true;
  }
  std::printf(
      "run %d: GAP median %.2f ms, worst %.2f ms, best %.2f ms over %zu silences; %d of %d rows heard "
      "whole; engine underruns %llu, device dropouts %llu\n",
      run, ms[ms.size() / 2], ms.back(), ms.front(), ms.size(), whole, kRows,
      static_cast<unsigned long long>(fx.audio().UnderrunCount()),
      static_cast<unsigned long long>(fx.audio().OutputDropoutCount()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("SONABRIK_TEST_SINK")) {
    std::fprintf(stderr, "no sound server: source scripts/sound-server start\n");
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  QTemporaryDir dir;
  for (int run = 1; run <= runs; ++run) {
    if (!Run(dir, run)) {
      std::fprintf(stderr, "run %d failed\n", run);
      return 1;
    }
  }
  return 0;
}

// The playback check's figures over good and faulty rows, to set its limits between them, and its time.
//
//   build/bench/bench_playbackcheck [seeds]      # default 5
//
// Each seed makes 12 clips of 1 to 6 s (speech-like, chirps and both; at 16, 22.05, 44.1 and 48 kHz) and
// plays each through a simulated chip path (fixtures::CaptureChip: the chip's 8 kHz, its filters, a
// clock 300 ppm either way off the line input's, hiss and hum, captured at 48 or 44.1 kHz, the clip heard
// 5 to 200 ms in) once as a good row, level within 6 dB, and once with each fault. It prints, per kind of
// row over all seeds, each figure's minimum, 5th percentile, median, 95th percentile and maximum, then
// the verdicts per seed. The limits in audio/PlaybackCheck.h belong in the space between the good rows'
// figures and the faulty ones'.
//
// Then the time one row takes against the clip's length: a speech-like clip at 44.1 kHz, its capture at
// 48 kHz, a lag window of half a second; the median of three runs.

#include "ChipPath.h"
#include "audio/PlaybackCheck.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using fixtures::ChipPath;
using fixtures::ClipShape;
using fixtures::Fault;
using sonabrik::PlaybackComparison;
using sonabrik::PlaybackVerdict;

constexpr int kClipsPerSeed = 12;
constexpr int kClipRates[] = {16000, 22050, 44100, 48000};
constexpr sonabrik::LagWindow kWindow{0.0, 0.3};

struct Kind {
  const char* name;
  Fault fault;
  double amountLow, amountHigh;
  double gainLow, gainHigh;
  bool beyondWindow;
};

const Kind kKinds[] = {
    {"good", Fault::None, 0, 0, -6, 6, false},
    {"delayed beyond window", Fault::None, 0, 0, -6, 6, true},
    {"quieter by 20-30 dB", Fault::None, 0, 0, -30, -20, false},
    {"clipped at 30-60%", Fault::Clipped, 0.3, 0.6, -3, 3, false},
    {"input 3-10 dB over", Fault::InputOverdriven, 3, 10, -6, 6, false},
    {"cut 10-50%", Fault::Cut, 0.1, 0.5, -6, 6, false},
    {"gap 100-300 ms", Fault::Gap, 0.1, 0.3, -6, 6, false},
    {"inserted gap 100-300 ms", Fault::InsertedGap, 0.1, 0.3, -6, 6, false},
    {"noise only", Fault::NoiseOnly, 0, 0, -6, 6, false},
    {"silence", Fault::Silence, 0, 0, 0, 0, false},
    {"a different clip", Fault::OtherClip, 0, 0, -6, 6, false},
};

struct Row {
  PlaybackComparison result;
  double lagSeconds = 0;
};

struct Figure {
  const char* name;
  std::function<double(const Row&)> value;
};

const Figure kFigures[] = {
    {"score", [](const Row& r) { return r.result.score; }},
    {"lag error ms", [](const Row& r) { return 1000 * std::abs(r.result.lagSeconds - r.lagSeconds); }},
    {"RMS diff dB", [](const Row& r) { return r.result.rmsDifferenceDb; }},
    {"true peak diff dB", [](const Row& r) { return r.result.truePeakDifferenceDb; }},
    {"loudness diff LU", [](const Row& r) { return r.result.loudnessDifferenceLu; }},
    {"played RMS dBFS", [](const Row& r) { return r.result.playedRmsDbfs; }},
    {"capture peak dBFS", [](const Row& r) { return r.result.capturePeakDbfs; }},
    {"peak compression dB", [](const Row& r) { return r.result.peakCompressionDb; }},
    {"clipped %", [](const Row& r) { return 100 * r.result.clippedShare; }},
    {"capture clipped %", [](const Row& r) { return 100 * r.result.captureClippedShare; }},
    {"played/clip length", [](const Row& r) { return r.result.playedSeconds / r.result.clipSeconds; }},
    {"longest gap s", [](const Row& r) { return r.result.longestGapSeconds; }},
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::size_t(std::lround(p * double(values.size() - 1)))];
}

Row Judge(const std::vector<float>& clip, int clipRate, const ChipPath& path) {
  const std::vector<float> capture = fixtures::CaptureChip(clip, clipRate, path);
  return {sonabrik::ComparePlayback({clip, clipRate}, {capture, path.captureRate}, kWindow), path.lagSeconds};
}

void PrintKind(const Kind& kind, const std::vector<std::vector<Row>>& seeds) {
  std::vector<Row> rows;
  for (const auto& seed : seeds) rows.insert(rows.end(), seed.begin(), seed.end());
  std::printf("\n== %s (%zu rows)\n  %-20s %9s %9s %9s %9s %9s\n", kind.name, rows.size(), "", "min", "p5",
              "median", "p95", "max");
  for (const Figure& figure : kFigures) {
    std::vector<double> values;
    for (const Row& row : rows)
      if (const double v = figure.value(row); std::isfinite(v)) values.push_back(v);
    if (values.empty()) {
      std::printf("  %-20s (none)\n", figure.name);
      continue;
    }
    std::printf("  %-20s %9.3f %9.3f %9.3f %9.3f %9.3f%s\n", figure.name, Percentile(values, 0),
                Percentile(values, 0.05), Percentile(values, 0.5), Percentile(values, 0.95),
                Percentile(values, 1), values.size() < rows.size() ? " (some rows without)" : "");
  }
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    std::map<QString, int> counts;
    for (const Row& row : seeds[s]) ++counts[sonabrik::PlaybackVerdictText(row.result.verdict)];
    std::printf("  seed %zu:", s + 1);
    for (const auto& [text, count] : counts) std::printf(" %s %d,", qPrintable(text), count);
    std::printf("\n");
  }
}

void PrintTimes() {
  std::printf("\n== time per row (clip at 44.1 kHz, capture at 48 kHz, window 0.5 s, 200 ppm drift)\n");
  std::printf("  %8s %10s %8s %8s\n", "clip s", "ms", "score", "verdict");
  for (const double seconds : {1.0, 5.0, 15.0, 30.0, 60.0}) {
    const std::vector<float> clip = fixtures::SyntheticClip(99, ClipShape::Speech, 44100, seconds);
    ChipPath path;
    path.lagSeconds = 0.21;
    path.driftPpm = 200;
    const std::vector<float> capture = fixtures::CaptureChip(clip, 44100, path);
    std::vector<double> times;
    PlaybackComparison result;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      result = sonabrik::ComparePlayback({clip, 44100}, {capture, path.captureRate}, {0.0, 0.5});
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("  %8.0f %10.1f %8.3f %8s\n", seconds, Percentile(times, 0.5), result.score,
                qPrintable(sonabrik::PlaybackVerdictText(result.verdict)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  namespace limits = sonabrik::playback_limits;
  std::printf(
      "limits: score %.2f, silent %.0f dBFS, too quiet %.0f dB, peak compression %.1f dB, capture clipped "
      "%.2f%%, "
      "gap %.0f dB for %.0f ms\n",
      limits::kMinScore, limits::kSilentDbfs, limits::kTooQuietDb, limits::kMaxPeakCompressionDb,
      100 * limits::kMaxCaptureClippedShare, limits::kGapDropDb, 1000 * limits::kMinGapSeconds);

  std::vector<std::vector<std::vector<Row>>> rows(std::size(kKinds),
                                                  std::vector<std::vector<Row>>(std::size_t(seeds)));
  for (int seed = 1; seed <= seeds; ++seed) {
    fixtures::Random random(std::uint64_t(seed) * 1000);
    std::vector<std::vector<float>> clips;
    std::vector<int> rates;
    for (int i = 0; i < kClipsPerSeed; ++i) {
      rates.push_back(kClipRates[i / 3 % 4]);
      clips.push_back(fixtures::SyntheticClip(std::uint64_t(seed * 100 + i), ClipShape(i % 3), rates.back(),
                                              random.Uniform(1, 6)));
    }
    for (int i = 0; i < kClipsPerSeed; ++i) {
      for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        const Kind& kind = kKinds[k];
        ChipPath path;
        path.captureRate = i % 2 ? 44100 : 48000;
        path.lagSeconds = kind.beyondWindow ? random.Uniform(0.5, 1.2) : random.Uniform(0.005, 0.2);
        path.gainDb = random.Uniform(kind.gainLow, kind.gainHigh);
        path.driftPpm = random.Uniform(-300, 300);
        path.fault = kind.fault;
        path.amount = random.Uniform(kind.amountLow, kind.amountHigh);
        path.at = random.Uniform(0.2, 0.7);
        path.seed = std::uint64_t(seed * 1000 + i * 20 + int(k));
        const int otherIndex = (i + 1) % kClipsPerSeed;
        if (kind.fault == Fault::OtherClip)
          path.other = fixtures::Resample(clips[std::size_t(otherIndex)], rates[std::size_t(otherIndex)],
                                          rates[std::size_t(i)]);
        rows[k][std::size_t(seed - 1)].push_back(Judge(clips[std::size_t(i)], rates[std::size_t(i)], path));
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kKinds); ++k) PrintKind(kKinds[k], rows[k]);
  PrintTimes();
  return 0;
}

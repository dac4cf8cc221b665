#include "audio/PlaybackAlign.h"

#include <kiss_fftr.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <memory>

namespace sonabrik {
namespace {

// Pieces of the clip place it in the window: half a second holds enough sound to stand out there, and
// drifts apart from the capture by a sample at most.
constexpr double kPieceSeconds = 0.5;
// The drift allowed for, on either side: five times what two sound cards' clocks are apart, and a chip
// whose oscillator warmed up between recording and playback.
constexpr double kMaxDrift = 0.001;
// Lags this far apart are different places in the capture, not the same peak.
constexpr double kApartSeconds = 0.0015;
// Pieces quieter than this share of the clip's mean piece energy say nothing about the lag.
constexpr double kQuietPiece = 0.01;
// A piece places the clip when it matches at least this well, by at least this margin over any other
// place in its window: a steady tone matches one period on as well as at its own lag.
constexpr double kPlacingScore = 0.5;
constexpr double kPlacingMargin = 0.05;
// The line the whole clip is heard along is looked for through this many of the pieces that stand out
// most, each way up, within this many samples of each one's own lag: the chip's filters delay its highs
// and its coupling advances its lows, so a piece's lag says where its own loudest band is heard.
constexpr std::size_t kAnchors = 3;
constexpr std::int64_t kReach = 8;
// The line is followed in blocks this long: at the drift allowed they slip a sample at most.
constexpr double kBlockSeconds = 0.125;
// FFT lengths are rounded up to a multiple of this, so that a few plans serve every piece and block.
constexpr std::int64_t kFftGrain = 1024;

struct FftrFree {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using FftrConfig = std::unique_ptr<kiss_fftr_state, FftrFree>;

float At(std::span<const float> samples, std::int64_t i) {
  return i >= 0 && i < std::ssize(samples) ? samples[static_cast<std::size_t>(i)] : 0.f;
}

// Running sums of a signal's energy, so that any stretch's energy costs one subtraction.
class EnergySums {
 public:
  explicit EnergySums(std::span<const float> samples) : sums_(samples.size() + 1, 0.0) {
    for (std::size_t i = 0; i < samples.size(); ++i)
      sums_[i + 1] = sums_[i] + double(samples[i]) * samples[i];
  }
  double Over(std::int64_t begin, std::int64_t end) const {
    const auto last = static_cast<std::int64_t>(sums_.size() - 1);
    begin = std::clamp<std::int64_t>(begin, 0, last);
    end = std::clamp<std::int64_t>(end, 0, last);
    return end > begin ? sums_[std::size_t(end)] - sums_[std::size_t(begin)] : 0.0;
  }

 private:
  std::vector<double> sums_;
};

// Correlations through the FFT: summed directly, a minute's clip over a window of a second takes
// minutes. Its plans are made once for each length: making one costs as much as using it a few times.
class Correlator {
 public:
  // r[k] = sum of clip[n] * capture[minLag + k + n] for every k below `lags`.
  std::vector<float> Window(std::span<const float> clip, std::span<const float> capture, std::int64_t minLag,
                            std::int64_t lags) {
    const std::int64_t span = std::ssize(clip) + lags - 1;
    const int size =
        kiss_fftr_next_fast_size_real(static_cast<int>((span + kFftGrain - 1) / kFftGrain * kFftGrain));
    Plans& plans = plans_[size];
    if (!plans.forward) {
      plans.forward.reset(kiss_fftr_alloc(size, 0, nullptr, nullptr));
      plans.inverse.reset(kiss_fftr_alloc(size, 1, nullptr, nullptr));
      if (!plans.forward || !plans.inverse) return std::vector<float>(std::size_t(lags), 0.f);
    }
    heard_.assign(std::size_t(size), 0.f);
    played_.assign(std::size_t(size), 0.f);
    for (std::int64_t i = 0; i < span; ++i) heard_[std::size_t(i)] = At(capture, minLag + i);
    std::copy(clip.begin(), clip.end(), played_.begin());
    heardBins_.resize(std::size_t(size / 2 + 1));
    playedBins_.resize(heardBins_.size());
    kiss_fftr(plans.forward.get(), heard_.data(), heardBins_.data());
    kiss_fftr(plans.forward.get(), played_.data(), playedBins_.data());
    for (std::size_t k = 0; k < heardBins_.size(); ++k) {
      const std::complex<float> product = std::complex<float>(heardBins_[k].r, heardBins_[k].i) *
                                          std::conj(std::complex<float>(playedBins_[k].r, playedBins_[k].i));
      heardBins_[k] = {product.real() / float(size), product.imag() / float(size)};
    }
    kiss_fftri(plans.inverse.get(), heardBins_.data(), heard_.data());
    return {heard_.begin(), heard_.begin() + lags};
  }

 private:
  struct Plans {
    FftrConfig forward;
    FftrConfig inverse;
  };
  std::map<int, Plans> plans_;
  std::vector<float> heard_, played_;
  std::vector<kiss_fft_cpx> heardBins_, playedBins_;
};

// Where the quadratic through a 3 x 3 grid of values (rows y, columns x, both -1, 0, 1) peaks, within
// a step of the middle; the middle itself when it has no peak.
std::pair<double, double> QuadraticPeak(const double (&grid)[3][3]) {
  double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      const double v = grid[y + 1][x + 1];
      sum += v, sx += x * v, sy += y * v, sxx += x * x * v, syy += y * y * v, sxy += x * y * v;
    }
  // Least squares of a + bx + cy + dx^2 + exy + fy^2 over the nine points.
  const double b = sx / 6, c = sy / 6, e = sxy / 4;
  const double both = (sxx + syy - 4 * sum / 3) / 2;
  const double d = (both + (sxx - syy) / 2) / 2, f = (both - (sxx - syy) / 2) / 2;
  const double det = 4 * d * f - e * e;
  if (d >= 0 || det <= 0) return {0, 0};
  return {std::clamp((e * c - 2 * f * b) / det, -1.0, 1.0), std::clamp((e * b - 2 * d * c) / det, -1.0, 1.0)};
}

// The best lag in a window for one way up, how well it matches, and by how much it beats the best lag
// away from it.
struct WindowPeak {
  std::int64_t lag = 0;
  double score = 0;
  double margin = 0;
};

WindowPeak BestOf(const std::vector<double>& scores, std::int64_t minLag, double sign, std::int64_t apart) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < scores.size(); ++k)
    if (sign * scores[k] > sign * scores[best]) best = k;
  WindowPeak found{minLag + std::int64_t(best), sign * scores[best], sign * scores[best]};
  for (std::size_t k = 0; k < scores.size(); ++k)
    if (std::abs(std::int64_t(k) - std::int64_t(best)) > apart)
      found.margin = std::min(found.margin, found.score - sign * scores[k]);
  return found;
}

// A piece of the clip and where in the capture it matches best, each way up; its lags as the clip's:
// the capture sample of clip sample n is n + lag.
struct Piece {
  double centre = 0;
  double energy = 0;
  WindowPeak upright;
  WindowPeak inverted;
};

// Each piece with sound, looked for in the window, widened further into the clip by the drift allowed.
// Its scores are the correlation normalised by both energies under it: raw, it would favour the
// loudest stretch of the capture over the matching one.
std::vector<Piece> PlacePieces(std::span<const float> clip, std::span<const float> capture,
                               const EnergySums& heard, Correlator& correlator, int rate, std::int64_t minLag,
                               std::int64_t maxLag) {
  const EnergySums played(clip);
  const auto n = std::ssize(clip);
  const auto piece = std::max<std::int64_t>(1, std::llround(kPieceSeconds * rate));
  const auto apart = std::max<std::int64_t>(1, std::llround(kApartSeconds * rate));
  const double quiet = kQuietPiece * played.Over(0, n) * double(piece) / double(std::max<std::int64_t>(1, n));
  std::vector<Piece> pieces;
  for (std::int64_t begin = 0; begin < n; begin += piece) {
    const std::int64_t end = std::min(begin + piece, n);
    const double energy = played.Over(begin, end);
    if (energy < quiet) continue;
    const auto reach = std::int64_t(std::ceil(kMaxDrift * double(begin)));
    const std::int64_t first = minLag - reach, lags = maxLag - minLag + 2 * reach + 1;
    const std::vector<float> r = correlator.Window(clip.subspan(std::size_t(begin), std::size_t(end - begin)),
                                                   capture, begin + first, lags);
    std::vector<double> scores(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) {
      const std::int64_t lag = first + std::int64_t(k);
      scores[k] = heard.Over(begin + lag, end + lag);
    }
    // A floor, so that a near-silent stretch's rounding noise cannot pass for a match.
    const double floor = 1e-6 * *std::max_element(scores.begin(), scores.end()) + 1e-30;
    for (std::size_t k = 0; k < r.size(); ++k)
      scores[k] = r[k] / std::sqrt(energy * std::max(scores[k], floor));
    pieces.push_back({0.5 * double(begin + end - 1), energy, BestOf(scores, first, 1, apart),
                      BestOf(scores, first, -1, apart)});
  }
  return pieces;
}

// Where a line is looked for: through a piece's lag at its centre, one way up.
struct Anchor {
  double centre;
  std::int64_t lag;
  double sign;
};

// The pieces that stand out most each way up, or where none does, the one that matches best.
std::vector<Anchor> ChooseAnchors(const std::vector<Piece>& pieces) {
  std::vector<Anchor> anchors;
  for (const double sign : {1.0, -1.0}) {
    std::vector<std::pair<double, Anchor>> standing;
    for (const Piece& p : pieces) {
      const WindowPeak& found = sign > 0 ? p.upright : p.inverted;
      if (found.score >= kPlacingScore && found.margin >= kPlacingMargin)
        standing.push_back({p.energy * found.margin, {p.centre, found.lag, sign}});
    }
    std::sort(standing.begin(), standing.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < std::min(standing.size(), kAnchors); ++i)
      anchors.push_back(standing[i].second);
  }
  if (!anchors.empty() || pieces.empty()) return anchors;
  const auto best = std::max_element(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return std::max(a.upright.score, a.inverted.score) < std::max(b.upright.score, b.inverted.score);
  });
  const bool upright = best->upright.score >= best->inverted.score;
  return {{best->centre, upright ? best->upright.lag : best->inverted.lag, upright ? 1.0 : -1.0}};
}

// A line lag = at + drift * (n - centre) through an anchor, and how well the whole clip matches along it.
struct Line {
  double at = 0;
  double drift = 0;
  double match = -1e300;
};

// The clip's blocks' correlations with the capture along lines through an anchor: taken once for
// every lag that a line within the drift allowed and kReach of the anchor's lag gives each block.
class LineSearch {
 public:
  LineSearch(std::span<const float> clip, std::span<const float> capture, const EnergySums& heard,
             Correlator& correlator, std::int64_t block, const Anchor& anchor)
      : heard_(heard), anchor_(anchor) {
    for (std::int64_t begin = 0; begin < std::ssize(clip); begin += block) {
      const std::int64_t end = std::min(begin + block, std::ssize(clip));
      const double distance = 0.5 * double(begin + end - 1) - anchor.centre;
      const auto reach = kReach + 1 + std::int64_t(std::ceil(kMaxDrift * std::abs(distance)));
      blocks_.push_back({begin, end, distance, anchor.lag - reach,
                         correlator.Window(clip.subspan(std::size_t(begin), std::size_t(end - begin)),
                                           capture, begin + anchor.lag - reach, 2 * reach + 1)});
      farthest_ = std::max(farthest_, std::abs(distance));
    }
  }

  // How well the whole clip matches along `line`, normalised by the capture's energy under it, so that
  // lines through different anchors compare.
  double Normalised(const Line& line) const {
    double both = 0, energy = 0;
    for (const Block& b : blocks_) {
      const std::int64_t lag = std::llround(line.at + line.drift * b.distance);
      both += anchor_.sign * b.r[std::size_t(lag - b.first)];
      energy += heard_.Over(b.begin + lag, b.end + lag);
    }
    return energy > 0 ? both / std::sqrt(energy) : 0.0;
  }

  // The best line: every drift in steps that move the farthest block by half a sample, every whole lag
  // within kReach, then the peak between the best one's neighbours. The correlation is not normalised
  // here: the lines lie so close together that the capture's energy under them is the same.
  Line Search() const {
    const double step = 0.5 / std::max(1.0, farthest_);
    const auto steps = std::int64_t(std::floor(kMaxDrift / step));
    Line best;
    std::int64_t bestStep = 0, bestOffset = 0;
    for (std::int64_t i = -steps; i <= steps; ++i) {
      const std::vector<double> row = Row(double(i) * step);
      for (std::int64_t offset = -kReach; offset <= kReach; ++offset)
        if (const double match = row[std::size_t(offset + kReach)]; match > best.match)
          best = {double(anchor_.lag + offset), double(i) * step, match}, bestStep = i, bestOffset = offset;
    }
    if (std::abs(bestOffset) == kReach || std::abs(bestStep) == steps) return best;  // at the edge: no peak
    // The peak of the quadratic through the best line and its eight neighbours: a line's start and drift
    // trade against each other, so each alone would miss it.
    double grid[3][3];
    for (int y = 0; y < 3; ++y) {
      const std::vector<double> row = Row(best.drift + (y - 1) * step);
      for (int x = 0; x < 3; ++x) grid[y][x] = row[std::size_t(bestOffset + kReach + x - 1)];
    }
    const auto [x, y] = QuadraticPeak(grid);
    best.at += x;
    best.drift += y * step;
    return best;
  }

 private:
  struct Block {
    std::int64_t begin;
    std::int64_t end;
    double distance;     // of its centre from the anchor's
    std::int64_t first;  // the lag of r[0]
    std::vector<float> r;
  };

  // The correlation along the lines of this drift, for every offset within kReach of the anchor's lag.
  std::vector<double> Row(double drift) const {
    std::vector<double> row(2 * kReach + 1, 0.0);
    for (const Block& b : blocks_) {
      const std::int64_t base = anchor_.lag + std::llround(drift * b.distance) - kReach - b.first;
      for (std::size_t o = 0; o < row.size(); ++o) row[o] += b.r[std::size_t(base) + o];
    }
    for (double& value : row) value *= anchor_.sign;
    return row;
  }

  const EnergySums& heard_;
  Anchor anchor_;
  std::vector<Block> blocks_;
  double farthest_ = 0;
};

}  // namespace

std::vector<float> ResampleMono(std::span<const float> samples, double from, double to) {
  if (from == to) return {samples.begin(), samples.end()};
  std::vector<float> out(std::size_t(std::ceil(double(samples.size()) * to / from)) + 16);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the caller's thread alone
  std::size_t made = 0;
  if (soxr_oneshot(from, to, 1, samples.data(), samples.size(), nullptr, out.data(), out.size(), &made, &io,
                   &quality, &runtime))
    return {};
  out.resize(made);
  return out;
}

Alignment AlignCapture(std::span<const float> clip, std::span<const float> capture, int rate,
                       std::int64_t minLag, std::int64_t maxLag) {
  Alignment alignment;
  if (clip.empty() || maxLag < minLag) return alignment;
  const EnergySums heard(capture);
  Correlator correlator;
  const std::vector<Piece> pieces = PlacePieces(clip, capture, heard, correlator, rate, minLag, maxLag);
  const auto block = std::max<std::int64_t>(1, std::llround(kBlockSeconds * rate));
  double chosen = -1e300;
  for (const Anchor& anchor : ChooseAnchors(pieces)) {
    const LineSearch search(clip, capture, heard, correlator, block, anchor);
    const Line line = search.Search();
    if (const double match = search.Normalised(line); match > chosen)
      chosen = match, alignment = {line.at - line.drift * anchor.centre, line.drift, anchor.sign < 0};
  }
  return alignment;
}

std::vector<float> AlignedPlayback(std::span<const float> capture, int captureRate,
                                   const Alignment& alignment, int rate, std::size_t samples) {
  // Capture samples per clip sample, and where the clip's first lies in the capture, to the nearest.
  const double step = (1 + alignment.drift) * captureRate / rate;
  const std::int64_t first = std::llround(alignment.start * captureRate / rate);
  const auto needed = std::int64_t(std::ceil(double(samples) * step)) + captureRate / 100;
  std::vector<float> heard(std::size_t(std::max<std::int64_t>(needed, 0)));
  for (std::int64_t i = 0; i < std::ssize(heard); ++i)
    heard[std::size_t(i)] = (alignment.inverted ? -1.f : 1.f) * At(capture, first + i);
  std::vector<float> played = ResampleMono(heard, captureRate, captureRate / step);
  played.resize(samples, 0.f);
  return played;
}

}  // namespace sonabrik

#include "verify/PlaybackJudge.h"

#include "audio/Decoder.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sonabrik {
namespace {

// The clip as the chip was given it: its channels mixed, at its own rate.
std::vector<float> ReadClip(const QString& path, int& rate) {
  std::vector<float> mono;
  const std::unique_ptr<Decoder> decoder = OpenDecoder(path);
  if (!decoder) return mono;
  rate = decoder->SampleRate();
  const int channels = decoder->Channels();
  std::vector<float> block(4096 * static_cast<std::size_t>(channels));
  while (const std::size_t frames = decoder->Read(block.data(), 4096)) {
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += block[f * channels + c];
      mono.push_back(sum / static_cast<float>(channels));
    }
  }
  return mono;
}

}  // namespace

PlaybackJudge::PlaybackJudge(AudioInput& input, ClipOf clipOf, QObject* parent)
    : QObject(parent), input_(input), clipOf_(std::move(clipOf)) {
  pool_.setMaxThreadCount(1);
}

PlaybackJudge::~PlaybackJudge() {
  pool_.waitForDone();
  input_.Close();
}

bool PlaybackJudge::Open(const QString& device) {
  input_.Close();
  openedAt_ = AudioInput::Clock::now();
  // A failed input stops delivering; the rows it leaves unheard say so by themselves.
  return input_.Open(kInputRate, device.toStdString(), [] {});
}

bool PlaybackJudge::Hearing() const {
  return input_.IsOpen() && input_.HeardUntil() > openedAt_;
}

void PlaybackJudge::Close() {
  input_.Close();
}

void PlaybackJudge::ForgetRows() {
  ++generation_;
  pending_ = 0;
  current_.reset();
  longestLag_.reset();
}

std::chrono::milliseconds PlaybackJudge::Tail() const {
  if (!longestLag_) return kTail;
  return std::clamp(*longestLag_ + kTailBeyondLag, kShortestTail, kTail);
}

bool PlaybackJudge::BeginRow(int row) {
  if (!input_.IsOpen()) return false;
  current_ = Row{generation_, row, clipOf_(row), AudioInput::Clock::now(), {}};
  return true;
}

void PlaybackJudge::EndRow(int row) {
  if (!current_ || current_->row != row) return;
  Row ended = *current_;
  current_.reset();
  ended.until = AudioInput::Clock::now() + Tail();
  ++pending_;
  WaitForSound(ended, ended.until + kInputLimit);
}

void PlaybackJudge::CancelRow() {
  current_.reset();
}

// The row's sound reaches the input after the board's answer: it is judged once all of it has arrived.
void PlaybackJudge::WaitForSound(const Row& row, AudioInput::Clock::time_point givenUp) {
  if (row.generation != generation_) return;
  const auto now = AudioInput::Clock::now();
  if (input_.HeardUntil() < row.until && now < givenUp) {
    QTimer::singleShot(20, this, [this, row, givenUp] { WaitForSound(row, givenUp); });
    return;
  }
  Judge(row);
}

void PlaybackJudge::Judge(const Row& row) {
  HeardStretch heard = input_.Heard(row.from, row.until);
  // A capture with a hole would fail a row the chip holds whole.
  if (heard.samples.empty() || heard.hole || input_.HeardUntil() < row.until) {
    --pending_;
    emit NotJudged(row.row, QStringLiteral("the input lost sound"));
    return;
  }
  pool_.start([this, row, heard = std::move(heard)] {
    int rate = 0;
    const std::vector<float> clip = ReadClip(row.clip, rate);
    std::shared_ptr<const PlaybackComparison> comparison;
    if (!clip.empty())
      comparison = std::make_shared<PlaybackComparison>(
          ComparePlayback({clip, rate}, {heard.samples, heard.sampleRate}, {0.0, kLatestLead}));
    // Posted to the judge's own thread; dropped with the judge if it has gone meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, generation = row.generation, row = row.row, comparison] {
          if (generation != generation_) return;
          --pending_;
          // A lag found where nothing matched says nothing of the latency.
          if (comparison && comparison->score >= playback_limits::kMinScore) {
            const auto lag = std::chrono::milliseconds(std::lround(1000 * comparison->lagSeconds));
            longestLag_ = std::max(longestLag_.value_or(lag), lag);
          }
          if (comparison)
            emit Judged(row, comparison);
          else
            emit NotJudged(row, QStringLiteral("its file cannot be read"));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace sonabrik

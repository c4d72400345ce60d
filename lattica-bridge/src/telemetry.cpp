/*
 * Implements the telemetry block's writer and reader over one shared array of atomic words. Each
 * audio block, the tap stores scope samples and then the running total. It raises peak and meter
 * words with an unsigned maximum, stores engine values, and writes each frame into the buffer
 * picked by the sequence's parity before publishing the sequence. The reader swaps peaks and
 * meters back to zero as it takes them, copies the scope ring starting at the total's position,
 * and copies a frame and then rechecks the sequence. Pacing runs through the WANTED word:
 * poll_frame sets it on every call, and a paced tap clears it before building a frame.
 */
#include "lattica/bridge/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "lattica/model/param.hpp"

namespace lattica {

namespace {
using B = TelemetryBlock;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
float from_bits(std::uint32_t w) { return std::bit_cast<float>(w); }

void require_fixed_part(std::size_t len, std::size_t offset) {
  // Testing offset > len first keeps len - offset from wrapping around.
  if (offset > len || len - offset < B::FIXED_WORDS) {
    programming_error("a telemetry block at word " + std::to_string(offset) +
                      " does not fit in " + std::to_string(len) + " words");
  }
}
}  // namespace

// ---- TelemetryTap ----

TelemetryTap::TelemetryTap(SharedAtomicWords words, std::size_t offset)
    : words_(std::move(words)), base_(offset), frame_words_(0), total_(0), sequence_(0) {
  require_fixed_part(words_.len(), base_);
  frame_words_ = words_.load(base_ + B::CAPACITY);
  // A capacity of 100 needs 2 * 100 + 4129 = 4329 words from base_.
  if (words_.len() - base_ < B::size(frame_words_)) {
    programming_error("a telemetry block with frames of " + std::to_string(frame_words_) +
                      " words does not fit in " + std::to_string(words_.len() - base_) +
                      " words");
  }
  // Resuming from the stored total and sequence keeps the ring position and the buffer parity
  // continuous for a second tap over the same block.
  total_ = words_.load(base_ + B::TOTAL);
  sequence_ = words_.load(base_ + B::SEQUENCE);
}

void TelemetryTap::write_block(Engine& engine, std::span<const float* const> channels,
                               std::size_t frames) {
  // With no channel, meters, values and frames are skipped as well.
  if (channels.empty()) return;
  // Channels beyond the second are ignored.
  const std::size_t c = std::min<std::size_t>(channels.size(), 2);
  const float* left = channels[0];
  const float* right = c == 2 ? channels[1] : nullptr;

  // Samples that the ring would overwrite within this block are never stored.
  // The rest go in as runs of consecutive slots (split where the ring wraps),
  // converted a chunk at a time.
  const std::size_t first = frames > B::SCOPE_LEN ? frames - B::SCOPE_LEN : 0;
  constexpr std::size_t CHUNK = 256;
  std::uint32_t chunk[CHUNK];
  // With total_ 4000 and 200 frames: the first run fills slots 4000 to 4095 (96 samples), and the
  // second starts at slot 0 with the remaining 104.
  for (std::size_t k = first; k < frames;) {
    const std::size_t slot = (total_ + static_cast<std::uint32_t>(k)) % B::SCOPE_LEN;
    const std::size_t n = std::min({CHUNK, frames - k, B::SCOPE_LEN - slot});
    for (std::size_t j = 0; j < n; ++j) {
      // Stereo is stored as the mean of both channels; mono is stored as is.
      chunk[j] = bits(right ? 0.5f * (left[k + j] + right[k + j]) : left[k + j]);
    }
    words_.store_range(base_ + B::SCOPE + slot, std::span<const std::uint32_t>(chunk, n));
    k += n;
  }
  // Wraps at 2^32, a multiple of 4096, so slots stay continuous across the wrap.
  total_ += static_cast<std::uint32_t>(frames);
  // Stored after the samples, with release, so a reader that sees the new total sees the samples
  // it covers.
  words_.store(base_ + B::TOTAL, total_);

  if (frames > 0) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      // Eight running maxima, so that the comparisons need not wait on each
      // other. NaN compares false, so samples that are not numbers never
      // become the peak.
      const float* const x = channels[ch];
      float peaks[8] = {};
      std::size_t k = 0;
      for (; k + 8 <= frames; k += 8) {
        for (std::size_t j = 0; j < 8; ++j) {
          const float a = std::fabs(x[k + j]);
          peaks[j] = peaks[j] < a ? a : peaks[j];
        }
      }
      for (; k < frames; ++k) peaks[0] = std::max(peaks[0], std::fabs(x[k]));
      float peak = 0.0f;
      for (const float p : peaks) peak = std::max(peak, p);
      // The peak is a non-negative absolute value, so the unsigned maximum of its bits is the
      // numeric maximum; it keeps rising until the reader swaps it to 0.
      words_.fetch_max(base_ + B::PEAKS + ch, bits(peak));
    }
  }
  words_.store(base_ + B::CHANNELS, static_cast<std::uint32_t>(c));

  engine.meters(*this);
  engine.values(*this);
  // The cap equals the starting value, so an interval of any practical size counts as already
  // passed before the first frame.
  since_frame_ = std::min(since_frame_ + frames, SIZE_MAX / 2);
  // Unpaced, a frame is built every block whether or not the reader asked.
  if (frame_interval_ == 0) {
    engine.frame(*this);
  } else if (since_frame_ >= frame_interval_ && words_.load(base_ + B::WANTED) != 0) {
    // Cleared before the frame is built: a request the reader makes while the
    // frame is being written asks for the one after it.
    words_.store(base_ + B::WANTED, 0);
    since_frame_ = 0;
    engine.frame(*this);
  }
}

void TelemetryTap::meter(std::uint32_t slot, std::array<float, 2> pair) {
  if (slot >= B::METER_SLOTS) return;
  // Signs are dropped, and each word holds its maximum until the reader swaps it to 0.
  words_.fetch_max(base_ + B::METERS + 2 * slot, bits(std::fabs(pair[0])));
  words_.fetch_max(base_ + B::METERS + 2 * slot + 1, bits(std::fabs(pair[1])));
}

void TelemetryTap::values(std::span<const std::uint32_t> words) {
  // Words past the sixteenth are dropped; fewer words leave the rest as they were.
  const std::size_t n = std::min(words.size(), B::VALUE_COUNT);
  for (std::size_t k = 0; k < n; ++k) words_.store(base_ + B::VALUES + k, words[k]);
}

void TelemetryTap::frame(std::span<const std::uint32_t> words) {
  // A block made with capacity 0 never carries a frame.
  if (frame_words_ == 0) return;
  // Sequence 0 means "no frame yet", so after the last value the count resumes at
  // 2, which keeps the parity (and so the buffer) alternating.
  const std::uint32_t s = sequence_ == 0xFFFFFFFFu ? 2u : sequence_ + 1u;
  // With F = 100, an odd s = 3 writes at FRAMES + 101 = 4228, and an even s writes at FRAMES.
  const std::size_t at = base_ + B::frame_base(frame_words_, s);
  // A longer frame is cut to the capacity.
  const std::size_t len = std::min(frame_words_, words.size());
  words_.store(at, static_cast<std::uint32_t>(len));
  words_.store_range(at + 1, words.first(len));
  // Published last, with release ordering: a reader that sees s sees the frame.
  words_.store(base_ + B::SEQUENCE, s);
  sequence_ = s;
}

// ---- TelemetryReader ----

TelemetryReader::TelemetryReader(ReaderWords words, std::size_t offset)
    : words_(std::move(words)), base_(offset), block_frame_words_(0), capacity_(0), last_total_(0) {
  require_fixed_part(words_->len(), base_);
  block_frame_words_ = words_->load(base_ + B::CAPACITY);
  // 4329 words at base 0 fit (4329 - 4129) / 2 = 100 frame words.
  const std::size_t fits = (words_->len() - base_ - B::FIXED_WORDS) / 2;
  capacity_ = std::min(block_frame_words_, fits);
  last_total_ = words_->load(base_ + B::TOTAL);
  // Two buffers that poll_frame swaps on success, so polling never allocates.
  scratch_.assign(capacity_, 0);
  current_.assign(capacity_, 0);
  ring_.assign(B::SCOPE_LEN, 0);
}

bool TelemetryReader::poll_frame() {
  constexpr int ATTEMPTS = 4;
  // Asked on every call, even one that finds no new frame.
  words_->store(base_ + B::WANTED, 1);
  const std::size_t len = words_->len();
  std::uint32_t s = words_->load(base_ + B::SEQUENCE);
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    // 0 means no frame was ever written, and last_sequence_ means nothing new since the last
    // success.
    if (s == 0 || s == last_sequence_) return false;
    const std::size_t at = base_ + B::frame_base(block_frame_words_, s);
    std::size_t n = 0;
    // A block whose CAPACITY word claims more than the array holds keeps every
    // read inside the array; its frames beyond the array are never taken.
    if (at < len) {
      // The stored length word is clamped to this reader's capacity and to the array's end.
      n = std::min<std::size_t>(words_->load(at), capacity_);
      n = std::min(n, len - at - 1);
      words_->load_range(at + 1, std::span(scratch_).first(n));
    }
    const std::uint32_t again = words_->load(base_ + B::SEQUENCE);
    // An unchanged sequence means s + 1 is not yet published, so the writer cannot have started s
    // + 2, the next frame to reuse this buffer.
    if (again == s) {
      std::swap(scratch_, current_);
      current_len_ = n;
      last_sequence_ = s;
      return true;
    }
    // Retries with the newer sequence, up to four copies.
    s = again;
  }
  return false;
}

TelemetryReader::Peaks TelemetryReader::take_peaks() {
  const std::uint32_t c = words_->load(base_ + B::CHANNELS);
  // A zero channel count answers zeros and leaves the peak words untouched.
  if (c == 0) return {0, {0.0f, 0.0f}};
  Peaks out{std::min<std::uint32_t>(c, 2), {0.0f, 0.0f}};
  out.peaks[0] = from_bits(words_->swap(base_ + B::PEAKS, 0));
  if (c != 1) out.peaks[1] = from_bits(words_->swap(base_ + B::PEAKS + 1, 0));
  return out;
}

std::array<float, 2> TelemetryReader::take_engine_peaks(std::size_t slot) {
  if (slot >= B::METER_SLOTS) return {0.0f, 0.0f};
  const std::size_t at = base_ + B::METERS + 2 * slot;
  return {from_bits(words_->swap(at, 0)), from_bits(words_->swap(at + 1, 0))};
}

std::array<std::uint32_t, TelemetryBlock::VALUE_COUNT> TelemetryReader::engine_values() const {
  std::array<std::uint32_t, B::VALUE_COUNT> out{};
  words_->load_range(base_ + B::VALUES, out);
  return out;
}

bool TelemetryReader::scope(std::span<float, TelemetryBlock::SCOPE_LEN> out) {
  const std::uint32_t t = words_->load(base_ + B::TOTAL);
  words_->load_range(base_ + B::SCOPE, ring_);
  // The next slot to be written holds the oldest sample: a total of 5000 makes slot 904 the first
  // one out.
  const std::size_t oldest = t % B::SCOPE_LEN;
  for (std::size_t k = 0; k < B::SCOPE_LEN; ++k) {
    out[k] = from_bits(ring_[(oldest + k) % B::SCOPE_LEN]);
  }
  // Only compares totals, so it reports arrival, not which samples are new.
  const bool arrived = t != last_total_;
  last_total_ = t;
  return arrived;
}

std::uint32_t TelemetryReader::written() const { return words_->load(base_ + B::TOTAL); }

// ---- creation ----

Telemetry telemetry_with_frame(std::size_t frame_words) {
  if (frame_words > MAX_FRAME) {
    programming_error("a frame of " + std::to_string(frame_words) + " words is over MAX_FRAME");
  }
  SharedAtomicWords words(TelemetryBlock::size(frame_words));
  // Stored before either side is built, because both read their layout from this word.
  words.store(TelemetryBlock::CAPACITY, static_cast<std::uint32_t>(frame_words));
  TelemetryTap tap(words, 0);
  // The reader's copy reaches the same words as the tap's.
  TelemetryReader reader(std::make_unique<SharedAtomicWords>(words), 0);
  return {std::move(tap), std::move(reader)};
}

}  // namespace lattica

#pragma once
// Telemetry from the engine to the editor: one block of atomic words written
// once per processed block by a TelemetryTap and read at the editor's own pace
// by a TelemetryReader. No queue and no lock: counters, peaks the reader takes
// and resets, a scope ring copied whole, and a double-buffered frame guarded by
// a sequence word (latest frame wins). A paced tap builds the engine's frame
// only when the reader has asked for one since the last, so an engine whose
// editor is closed (or slower than the audio) never pays for frames no one sees.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lattica/bridge/engine.hpp"
#include "lattica/bridge/words.hpp"

namespace lattica {

// Word offsets inside a telemetry block, from the block's first word.
struct TelemetryBlock {
  static constexpr std::size_t TOTAL = 0;       // samples written to the scope ring (wrapping)
  static constexpr std::size_t CHANNELS = 1;    // channel count of the last block
  static constexpr std::size_t PEAKS = 2;       // channel 0 and 1 peaks (f32 bits)
  static constexpr std::size_t METERS = 4;      // meter slot s at 4 + 2s and 5 + 2s
  static constexpr std::size_t METER_SLOTS = 4;
  static constexpr std::size_t VALUES = 12;     // engine value words
  static constexpr std::size_t VALUE_COUNT = 16;
  static constexpr std::size_t SCOPE = 28;      // sample n at SCOPE + n mod SCOPE_LEN
  static constexpr std::size_t SCOPE_LEN = 4096;
  static constexpr std::size_t SEQUENCE = 4124; // 0: no frame yet
  static constexpr std::size_t CAPACITY = 4125; // F, the frame capacity in words
  static constexpr std::size_t WANTED = 4126;   // non-zero: the reader asked for a frame
  static constexpr std::size_t FRAMES = 4127;   // even buffer, then the odd one
  static constexpr std::size_t FIXED_WORDS = 4129;

  // Words of a block whose frames hold up to `frame_words` words.
  static constexpr std::size_t size(std::size_t frame_words) {
    return 2 * frame_words + FIXED_WORDS;
  }
  // Offset of the length word of the buffer that holds frame `sequence`.
  static constexpr std::size_t frame_base(std::size_t frame_words, std::uint32_t sequence) {
    return FRAMES + (sequence % 2) * (frame_words + 1);
  }
};

// Largest frame capacity a telemetry block may be created with.
inline constexpr std::size_t MAX_FRAME = 65536;

// The engine-side writer of a telemetry block.
class TelemetryTap final : private FrameSink, private MeterSink, private ValueSink {
 public:
  // [main-thread] Writes into the block starting at word `offset` of `words`,
  // continuing its total and sequence. Refused (stops): a block that does not
  // fit in `words` with the frame capacity stored in its CAPACITY word.
  TelemetryTap(SharedAtomicWords words, std::size_t offset);

  TelemetryTap(TelemetryTap&&) = default;
  TelemetryTap& operator=(TelemetryTap&&) = default;

  // [audio-thread] Records one processed block: `channels` (0, 1 or 2 used,
  // each `frames` samples) into the scope ring and the peaks, then the engine's
  // meters, values and frame (a paced tap asks for the frame only as below).
  // With no channel nothing is written. Never allocates, locks or waits.
  void write_block(Engine& engine, std::span<const float* const> channels, std::size_t frames);

  // [main-thread] From now on the engine's frame is taken only when the reader
  // has polled for one since the last frame and at least `samples` samples
  // were written since then; 0 restores a frame per block. The frame is the
  // costliest part of a block at small host block sizes.
  void pace_frames(std::size_t samples) { frame_interval_ = samples; }

  // [any-thread] The frame capacity F of the block.
  std::size_t frame_capacity() const { return frame_words_; }

 private:
  void frame(std::span<const std::uint32_t> words) override;
  void meter(std::uint32_t slot, std::array<float, 2> pair) override;
  void values(std::span<const std::uint32_t> words) override;

  SharedAtomicWords words_;
  std::size_t base_;
  std::size_t frame_words_;
  std::uint32_t total_;
  std::uint32_t sequence_;
  std::size_t frame_interval_ = 0;  // 0: unpaced
  // Samples written since the last frame, saturating; starts past any interval
  // so the first asked-for frame comes with the next block.
  std::size_t since_frame_ = SIZE_MAX / 2;
};

// The editor-side reader of a telemetry block.
class TelemetryReader {
 public:
  // Channel count of the last block and the peaks taken (absent ones are 0).
  struct Peaks {
    std::uint32_t channels;
    std::array<float, 2> peaks;
  };

  // [main-thread] Reads the block starting at word `offset` of `words`. Its
  // frame capacity is the smaller of the block's CAPACITY word and what the
  // array holds; its buffers are allocated here, once. Refused (stops): an
  // array too short for the block's fixed part.
  TelemetryReader(ReaderWords words, std::size_t offset);

  TelemetryReader(TelemetryReader&&) = default;
  TelemetryReader& operator=(TelemetryReader&&) = default;

  // [main-thread] Takes the newest frame when one was written since the last
  // success; answers false when there is none, or when four copies in a row
  // raced with the writer (the previous frame is kept). Either way it asks a
  // paced tap for the next frame. Never allocates.
  bool poll_frame();
  // [main-thread] The current frame: at most `frame_capacity()` words, empty
  // before the first successful poll.
  std::span<const std::uint32_t> frame() const { return {current_.data(), current_len_}; }

  // [main-thread] Channel count of the last block (at most 2) and its peaks
  // since the previous take, resetting them. Mono leaves the second word alone.
  Peaks take_peaks();
  // [main-thread] The pair of meter slot 0–3 since the previous take,
  // resetting it; slots above 3 answer zeros.
  std::array<float, 2> take_engine_peaks(std::size_t slot);
  // [main-thread] The 16 engine value words.
  std::array<std::uint32_t, TelemetryBlock::VALUE_COUNT> engine_values() const;
  // [main-thread] Fills `out` with the last 4096 scope samples, oldest first;
  // answers whether any sample arrived since the previous call.
  bool scope(std::span<float, TelemetryBlock::SCOPE_LEN> out);
  // [main-thread] The running sample total of the scope ring.
  std::uint32_t written() const;
  // [main-thread] Largest frame this reader takes, in words.
  std::size_t frame_capacity() const { return capacity_; }

 private:
  ReaderWords words_;
  std::size_t base_;
  std::size_t block_frame_words_;  // F as stored in the block: fixes the layout
  std::size_t capacity_;
  std::uint32_t last_sequence_ = 0;
  std::uint32_t last_total_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::uint32_t> current_;
  std::size_t current_len_ = 0;
  std::vector<std::uint32_t> ring_;
};

struct Telemetry {
  TelemetryTap tap;
  TelemetryReader reader;
};

// [main-thread] Allocates a zeroed block for frames of up to `frame_words`
// words (storing it in the CAPACITY word) and answers its tap and reader, which
// share it. Refused (stops with "a frame of {F} words is over MAX_FRAME"):
// `frame_words` above MAX_FRAME.
Telemetry telemetry_with_frame(std::size_t frame_words);

}  // namespace lattica

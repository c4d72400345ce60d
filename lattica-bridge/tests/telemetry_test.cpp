/*
 * Checks the telemetry block that a TelemetryTap fills on the audio side and a TelemetryReader
 * reads on the editor side. Most tests build the block over SharedAtomicWords and give the reader
 * a copy sharing the same words. They write sample blocks and engine reports through the tap, then
 * check either raw words at TelemetryBlock offsets or what the reader returns. Frames are
 * double-buffered: the parity of the SEQUENCE word picks the buffer, and a reader that keeps
 * seeing the frame change while copying gives up after four tries. Pacing, input peaks, engine
 * meters and values, the scope history, capacity limits and the path through Link are covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "bridge_fakes.hpp"
#include "lattica/bridge/link.hpp"
#include "lattica/bridge/native.hpp"
#include "lattica/bridge/telemetry.hpp"
#include "test_support/alloc_counter.hpp"

namespace lattica {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::RecordingEngine;
using B = TelemetryBlock;

// Peaks are kept in the block as float bits, so a raw word is read back by reinterpreting it.
float word_float(std::uint32_t w) { return std::bit_cast<float>(w); }

// A block built by hand so the test can look at its raw words.
struct Block {
  // The capacity word is written before the tap and the reader are created. The reader gets its
  // own SharedAtomicWords copy, which shares the array with words, so it sees every word the tap
  // writes.
  explicit Block(std::size_t frame_words = 326) : words(B::size(frame_words)) {
    words.store(B::CAPACITY, static_cast<std::uint32_t>(frame_words));
    tap = std::make_unique<TelemetryTap>(words, 0);
    reader = std::make_unique<TelemetryReader>(std::make_unique<SharedAtomicWords>(words), 0);
  }

  // Writes one block of `channels`, checking the tap never allocates.
  void write(const std::vector<std::vector<float>>& channels) {
    std::vector<const float*> ptrs;
    for (const auto& ch : channels) ptrs.push_back(ch.data());
    // The frame count comes from the first channel; with no channels it is 0.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    EXPECT_NO_ALLOC(tap->write_block(engine, ptrs, frames));
  }
  void write_frame(std::vector<std::uint32_t> frame) {
    engine.frame_words = std::move(frame);
    // A one-sample mono block is enough for the unpaced tap to ask the engine for a frame.
    write({{0.0f}});
  }

  SharedAtomicWords words;
  std::unique_ptr<TelemetryTap> tap;
  std::unique_ptr<TelemetryReader> reader;
  RecordingEngine engine;
};

std::vector<std::uint32_t> counting(std::size_t n, std::uint32_t from) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(TelemetryFrame, NothingBeforeTheFirstFrame) {
  Block b;
  b.engine.reports_frame = false;
  b.write({{0.5f}});
  EXPECT_FALSE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), IsEmpty());
  // With no frame ever written, the sequence stays 0.
  EXPECT_EQ(b.words.load(B::SEQUENCE), 0u);
}

TEST(TelemetryFrame, TwoFramesBetweenPollsGiveTheSecond) {
  Block b;
  b.write_frame({1, 2, 3});
  // Two frames arrive before one poll, so the reader sees only the latest.
  b.write_frame({4, 5});
  ASSERT_TRUE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), ElementsAreArray({4u, 5u}));
  EXPECT_FALSE(b.reader->poll_frame());  // nothing new: the frame is kept
  EXPECT_THAT(b.reader->frame(), ElementsAreArray({4u, 5u}));
  b.write_frame({6});
  ASSERT_TRUE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), ElementsAreArray({6u}));
}

TEST(TelemetryFrame, OversizedFrameIsCutToTheCapacity) {
  Block b(326);
  const auto frame = counting(400, 1);
  b.write_frame(frame);
  // Sequence 1 is odd, and that buffer's length word holds 326 instead of 400, so the frame is cut
  // to the capacity. A block for 326-word frames spans 4781 words.
  EXPECT_EQ(b.words.load(B::frame_base(326, 1)), 326u);
  ASSERT_TRUE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), ElementsAreArray(frame.data(), 326));
  EXPECT_EQ(B::size(326), 4781u);
}

TEST(TelemetryFrame, SequenceSkipsZeroAfterItsLastValue) {
  SharedAtomicWords words(B::size(4));
  words.store(B::CAPACITY, 4);
  words.store(B::SEQUENCE, 0xFFFFFFFFu);
  TelemetryTap tap(words, 0);
  TelemetryReader reader(std::make_unique<SharedAtomicWords>(words), 0);
  RecordingEngine engine;
  engine.frame_words = {7, 8};
  const float sample = 0.0f;
  const float* ch[] = {&sample};
  tap.write_block(engine, ch, 1);
  // After 0xFFFFFFFF the next sequence is 2, not 0. Being even, it keeps the buffers alternating
  // after the odd last value.
  EXPECT_EQ(words.load(B::SEQUENCE), 2u);
  EXPECT_EQ(words.load(B::frame_base(4, 2)), 2u);  // the even buffer
  ASSERT_TRUE(reader.poll_frame());
  EXPECT_THAT(reader.frame(), ElementsAreArray({7u, 8u}));
}

// A paced tap asks the engine for a frame only when the reader polled since the
// last one and enough samples went by; each step writes a block of `samples`
// and then, if `poll`, lets the reader poll.
struct PaceCase {
  // Fields: the frame interval in samples (0 for no pacing), samples per block, number of blocks,
  // whether the reader polls after each block, and how many frames the engine should be asked for.
  const char* what;
  std::size_t interval;
  std::size_t samples;
  int blocks;
  bool poll;
  int frames;
};

class TelemetryPacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(TelemetryPacing, FramesOnlyWhenAskedForAndNotTooOften) {
  const PaceCase& c = GetParam();
  Block b;
  b.engine.frame_words = {1, 2};
  b.tap->pace_frames(c.interval);
  const std::vector<float> block(c.samples, 0.0f);
  for (int k = 0; k < c.blocks; ++k) {
    b.write({block});
    if (c.poll) b.reader->poll_frame();
  }
  EXPECT_EQ(b.engine.frames_asked, c.frames) << c.what;
}

// With blocks of 4096, the first block comes before any poll, so 5 blocks give 4 frames. Blocks of
// 511 each stay just under 512, so only every other block is asked. 48 blocks of 32 make 1536
// samples, which is three frames of 512.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelemetryPacing,
    ::testing::Values(PaceCase{"unpaced: every block", 0, 32, 40, false, 40},
                      PaceCase{"no reader: never", 512, 32, 40, false, 0},
                      PaceCase{"reader every block of 32: one per 512 samples", 512, 32, 48, true, 3},
                      PaceCase{"blocks of 4096 read each time: every block once asked", 512, 4096, 5, true, 4},
                      PaceCase{"blocks of 511 read each time: every other block", 512, 511, 6, true, 3}));

TEST(TelemetryPacing, FirstPollGetsTheNextBlocksFrameThenOnlyAskedForOnes) {
  Block b;
  b.tap->pace_frames(512);
  const std::vector<float> block(64, 0.0f);
  b.engine.frame_words = {7};
  b.write({block});
  // The first poll finds nothing but asks for a frame, which the next block supplies.
  EXPECT_FALSE(b.reader->poll_frame());  // asks for one
  b.write({block});
  ASSERT_TRUE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), ElementsAreArray({7u}));
  b.engine.frame_words = {8};
  for (int k = 0; k < 100; ++k) b.write({block});  // asked for before: one frame, then none
  // The 100 blocks yield just one more frame, the one the poll above asked for, making two
  // requests in all.
  EXPECT_EQ(b.engine.frames_asked, 2);
  ASSERT_TRUE(b.reader->poll_frame());
  EXPECT_THAT(b.reader->frame(), ElementsAreArray({8u}));
}

TEST(TelemetryFrame, ZeroCapacityWritesNoFrame) {
  Block b(0);
  b.write_frame({1, 2});
  // With capacity 0 no frame is written, and the sequence stays 0.
  EXPECT_EQ(b.words.load(B::SEQUENCE), 0u);
  EXPECT_FALSE(b.reader->poll_frame());
}

// Reader words that let the tap publish another frame in the middle of every
// frame copy, as a writer faster than the reader would.
class RacingWords final : public SharedWords {
 public:
  RacingWords(SharedAtomicWords words, TelemetryTap& tap, RecordingEngine& engine, int races)
      : words_(std::move(words)), tap_(&tap), engine_(&engine), races_(races) {}

  std::size_t len() const override { return words_.len(); }
  std::uint32_t load(std::size_t i) const override { return words_.load(i); }
  void store(std::size_t i, std::uint32_t v) override { words_.store(i, v); }
  std::uint32_t swap(std::size_t i, std::uint32_t v) override { return words_.swap(i, v); }
  std::uint32_t fetch_or(std::size_t i, std::uint32_t v) override { return words_.fetch_or(i, v); }
  std::uint32_t fetch_add(std::size_t i, std::uint32_t v) override { return words_.fetch_add(i, v); }
  Exchange compare_exchange(std::size_t i, std::uint32_t e, std::uint32_t d) override {
    return words_.compare_exchange(i, e, d);
  }
  // After each read of a range past SEQUENCE (a frame copy), a new frame is published through the
  // tap while races_ lasts, so the copy just read is already stale.
  void load_range(std::size_t i, std::span<std::uint32_t> out) const override {
    words_.load_range(i, out);
    if (i > B::SEQUENCE && races_ > 0) {
      --races_;
      // Each raced frame is two copies of the previous first word plus one: 20 becomes 21, then
      // 22, and so on.
      engine_->frame_words.assign(2, engine_->frame_words[0] + 1);
      const float sample = 0.0f;
      const float* ch[] = {&sample};
      tap_->write_block(*engine_, ch, 1);
    }
  }

 private:
  SharedAtomicWords words_;
  TelemetryTap* tap_;
  RecordingEngine* engine_;
  // Mutable because load_range is const but must count down the races.
  mutable int races_;
};

struct RaceCase {
  int races;
  bool taken;
  std::uint32_t word;  // every word of the frame then current
};

class TelemetryRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TelemetryRace, ReaderRetriesFourTimesThenKeepsItsFrame) {
  SharedAtomicWords words(B::size(8));
  words.store(B::CAPACITY, 8);
  TelemetryTap tap(words, 0);
  RecordingEngine engine;
  engine.frame_words = {10, 10};
  auto racing = std::make_unique<RacingWords>(words, tap, engine, 0);
  // A raw pointer is kept so the test can later assign a RacingWords with races into the words the
  // reader owns.
  RacingWords* race = racing.get();
  TelemetryReader reader(std::move(racing), 0);
  const float sample = 0.0f;
  const float* ch[] = {&sample};
  tap.write_block(engine, ch, 1);
  ASSERT_TRUE(reader.poll_frame());  // frame 10, taken without a race

  *race = RacingWords(words, tap, engine, GetParam().races);
  // The new frame of 20s is written; each race during the reader's copy bumps it further.
  engine.frame_words = {20, 20};
  tap.write_block(engine, ch, 1);
  EXPECT_EQ(reader.poll_frame(), GetParam().taken);
  EXPECT_THAT(reader.frame(), ElementsAreArray({GetParam().word, GetParam().word}));
}

// No race gives frame 20. Three races end at 23 and the frame is still taken. Four races use up
// the retries, so poll returns false and the reader keeps frame 10.
INSTANTIATE_TEST_SUITE_P(Races, TelemetryRace,
                         ::testing::Values(RaceCase{0, true, 20}, RaceCase{3, true, 23},
                                           RaceCase{4, false, 10}));

TEST(TelemetryPeaks, MonoBlockReportsOnePeakAndLeavesTheSecondWord) {
  Block b;
  // The stereo block sets peaks of 0.2 and 0.5, and the mono block then reports one channel.
  // Channel 0 becomes 0.8, the largest absolute value across both blocks, while channel 1 reads 0
  // though its raw word still holds 0.5.
  b.write({{0.1f, -0.2f}, {0.5f, -0.25f}});
  b.write({{0.3f, -0.8f, std::numeric_limits<float>::quiet_NaN(), 0.0f}});
  EXPECT_EQ(b.words.load(B::CHANNELS), 1u);
  const auto peaks = b.reader->take_peaks();
  EXPECT_EQ(peaks.channels, 1u);
  EXPECT_EQ(peaks.peaks[0], 0.8f);  // the NaN is skipped, the negative counts
  EXPECT_EQ(peaks.peaks[1], 0.0f);
  EXPECT_EQ(word_float(b.words.load(B::PEAKS + 1)), 0.5f);  // untouched
}

TEST(TelemetryPeaks, StereoPeaksAccumulateUntilTaken) {
  Block b;
  b.write({{0.1f, -0.6f}, {0.2f, 0.1f}});
  b.write({{0.3f, 0.0f}, {-0.4f, 0.1f}});
  // Over both blocks, left reaches 0.6 and right 0.4 as absolute maxima; take_peaks returns them
  // and resets both to zero.
  auto peaks = b.reader->take_peaks();
  EXPECT_EQ(peaks.channels, 2u);
  EXPECT_EQ(peaks.peaks[0], 0.6f);
  EXPECT_EQ(peaks.peaks[1], 0.4f);
  peaks = b.reader->take_peaks();
  EXPECT_EQ(peaks.peaks[0], 0.0f);
  EXPECT_EQ(peaks.peaks[1], 0.0f);
}

// Blocks long enough for the running maxima: the peak is found wherever it
// lies (in the body or the tail), and NaNs in any position are skipped.
TEST(TelemetryPeaks, LongBlocksFindThePeakAnywhereAndSkipNaNs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::size_t at : {std::size_t{0}, std::size_t{13}, std::size_t{31}, std::size_t{35}}) {
    std::vector<float> left(37, 0.25f), right(37, -0.125f);
    // NaNs fill every third index, 0 to 36. The peak is placed afterwards, so at index 0 it
    // replaces the NaN, while 13, 31 and 35 land between NaNs in the 37 samples.
    for (std::size_t k = 0; k < 37; k += 3) left[k] = right[k] = nan;
    left[at] = -0.9f;
    right[at] = 0.5f;
    Block b;
    b.write({left, right});
    const auto peaks = b.reader->take_peaks();
    EXPECT_EQ(peaks.peaks[0], 0.9f) << "peak at " << at;
    EXPECT_EQ(peaks.peaks[1], 0.5f) << "peak at " << at;
  }
}

TEST(TelemetryPeaks, NoChannelWritesNothing) {
  Block b;
  // With no channels there are no peaks, no samples counted and no frame.
  b.write({});
  EXPECT_EQ(b.reader->take_peaks().channels, 0u);
  EXPECT_EQ(b.reader->written(), 0u);
  EXPECT_EQ(b.words.load(B::SEQUENCE), 0u);
}

TEST(TelemetryMeters, SlotsZeroToThreeAreMergedAndSlotFiveIgnored) {
  Block b;
  // Slot 0 merges to absolute maxima: 0.3 from -0.3 against 0.2, and 0.7 from 0.4 against 0.7.
  // Slot 5 lies outside the four slots and is dropped.
  b.engine.meter_reports = {{0, {-0.3f, 0.4f}}, {5, {9.0f, 9.0f}}, {3, {0.1f, 0.2f}}};
  b.write({{0.0f}});
  b.engine.meter_reports = {{0, {0.2f, 0.7f}}};
  b.write({{0.0f}});
  // Nothing outside the four meter slots was touched by slot 5.
  for (std::size_t w = B::METERS + 2; w < B::METERS + 6; ++w) EXPECT_EQ(b.words.load(w), 0u);
  for (std::size_t w = B::VALUES; w < B::SCOPE; ++w) EXPECT_EQ(b.words.load(w), 0u);
  EXPECT_EQ(b.reader->take_engine_peaks(0), (std::array<float, 2>{0.3f, 0.7f}));
  EXPECT_EQ(b.reader->take_engine_peaks(3), (std::array<float, 2>{0.1f, 0.2f}));
  // Taking a slot clears it, and an unknown slot reads zeros.
  EXPECT_EQ(b.reader->take_engine_peaks(0), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(b.reader->take_engine_peaks(5), (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(TelemetryValues, FirstSixteenValueWordsAreKept) {
  Block b;
  // Twenty words are offered, and only the first 16 fit.
  b.engine.value_words = counting(20, 1);
  b.write({{0.0f}});
  const auto values = b.reader->engine_values();
  EXPECT_THAT(values, ElementsAreArray(counting(16, 1)));
  EXPECT_EQ(b.words.load(B::SCOPE), 0u);  // the 17th word did not spill over
}

class TelemetryScope : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(TelemetryScope, LastSamplesComeOldestFirst) {
  Block b;
  std::size_t n = 0;
  for (const std::size_t len : GetParam()) {
    // Stereo whose mono average is the sample number.
    std::vector<float> left(len), right(len);
    for (std::size_t k = 0; k < len; ++k, ++n) {
      left[k] = static_cast<float>(n) + 1.0f;
      right[k] = static_cast<float>(n) - 1.0f;
    }
    b.write({left, right});
  }
  // The scope ends at sample 4999 and starts at 904, so SCOPE_LEN is 5000 - 904 = 4096. The
  // average of n + 1 and n - 1 is n, so each entry equals its sample number.
  ASSERT_EQ(n, 5000u);
  std::vector<float> out(B::SCOPE_LEN);
  EXPECT_TRUE(b.reader->scope(std::span<float, B::SCOPE_LEN>(out)));
  std::vector<float> expected(B::SCOPE_LEN);
  std::iota(expected.begin(), expected.end(), 904.0f);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(b.reader->written(), 5000u);
  EXPECT_FALSE(b.reader->scope(std::span<float, B::SCOPE_LEN>(out)));  // nothing new
}

// The same 5000 samples are split as one block, five blocks, a block crossing the 4096 boundary,
// and 4999 plus 1.
INSTANTIATE_TEST_SUITE_P(BlockSizes, TelemetryScope,
                         ::testing::Values(std::vector<std::size_t>{5000},
                                           std::vector<std::size_t>{1000, 1000, 1000, 1000, 1000},
                                           std::vector<std::size_t>{1, 4095, 904},
                                           std::vector<std::size_t>{4999, 1}));

TEST(TelemetryReaderWords, CapacityIsLimitedByTheArray) {
  // A block claiming 326-word frames inside an array sized for 100.
  SharedAtomicWords words(B::size(100));
  words.store(B::CAPACITY, 326);
  TelemetryReader reader(std::make_unique<SharedAtomicWords>(words), 0);
  // The capacity word says 326, but the array holds only 100-word frames, so the reader limits
  // itself to 100.
  EXPECT_EQ(reader.frame_capacity(), 100u);
  // An even frame of 200 words reaches the reader cut to 100.
  words.store(B::frame_base(326, 2), 200);
  for (std::size_t k = 0; k < 200; ++k) words.store(B::frame_base(326, 2) + 1 + k, 5);
  words.store(B::SEQUENCE, 2);
  ASSERT_TRUE(reader.poll_frame());
  EXPECT_EQ(reader.frame().size(), 100u);
  // The odd buffer lies beyond the array: an empty frame, and no read outside.
  words.store(B::SEQUENCE, 3);
  ASSERT_TRUE(reader.poll_frame());
  EXPECT_THAT(reader.frame(), IsEmpty());
}

TEST(TelemetryLink, LinkWritesTheBlockWithoutAllocating) {
  // Two parameters, a queue of 16 and a 326-word frame, so the engine's full 326-word frame fits.
  auto ends = bridge_with_frame(std::vector<float>(2, 0.0f), 2, 16, 326);
  Link link(std::move(ends.engine));
  RecordingEngine engine;
  engine.frame_words = counting(326, 0);
  std::vector<float> left(256, 0.5f), right(256, -0.25f);
  float* chans[] = {left.data(), right.data()};
  EXPECT_NO_ALLOC(link.write_block(chans, 256, engine));
  TelemetryReader& reader = ends.ui.telemetry();
  ASSERT_TRUE(reader.poll_frame());
  EXPECT_THAT(reader.frame(), ElementsAreArray(engine.frame_words));
  // Peaks are absolute, so right's -0.25 reads 0.25.
  EXPECT_EQ(reader.take_peaks().peaks, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(reader.written(), 256u);
}

TEST(TelemetryDeathTest, FrameOverMaxFrameIsRefused) {
  // The message shows MAX_FRAME is 65536, so one word more is refused.
  EXPECT_DEATH(telemetry_with_frame(MAX_FRAME + 1), "a frame of 65537 words is over MAX_FRAME");
}

}  // namespace
}  // namespace lattica

/*
 * Checks the short-time Fourier transform against frames built from their definition: frame index
 * j ends at sample (j+1)*hop, spans one window of earlier samples with silence before time 0, is
 * multiplied by the window table and forward-transformed. analyse pushes a signal in blocks of
 * chosen sizes and records every frame the push callback delivers, so results compare bit for bit
 * across block patterns. Further tests cover restart, latest, configure, skipping silence, the
 * debug text, allocation and the abort messages.
 */
#include "free_dsp/stft.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::SpectrumFrame;
using free_dsp::Stft;

// One delivered frame, its spectrum copied into a vector; the defaulted equality lets whole frame
// lists be compared with EXPECT_EQ.
struct Captured {
  std::vector<float> spectrum;
  std::size_t window;
  std::uint64_t index;
  std::uint64_t time;
  bool operator==(const Captured&) const = default;
};

std::vector<float> noise(std::size_t n, unsigned seed) {
  // A fixed seed gives the same noise on every run, so frames can be compared exactly.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

// Pushes the signal in blocks whose sizes come from next_block and records every frame.
template <class NextBlock>
std::vector<Captured> analyse(Stft& stft, const std::vector<float>& signal, NextBlock next_block) {
  std::vector<Captured> frames;
  std::size_t at = 0;
  while (at < signal.size()) {
    // The last block is cut to what remains; a size of zero pushes an empty span and the loop asks
    // again.
    const std::size_t len = std::min(next_block(), signal.size() - at);
    stft.push(std::span<const float>(signal.data() + at, len), [&](const SpectrumFrame& f) {
      frames.push_back({{f.spectrum.begin(), f.spectrum.end()}, f.window, f.index, f.time});
    });
    at += len;
  }
  return frames;
}

// Frame j straight from its definition: samples j*hop - window .. j*hop - 1,
// silence before time 0, times the Hann window, transformed.
std::vector<float> reference_frame(const std::vector<float>& signal, std::span<const float> w,
                                   std::size_t hop, std::uint64_t j) {
  const std::size_t window = w.size();
  std::vector<float> frame(window);
  for (std::size_t i = 0; i < window; ++i) {
    // Signed so that times before 0 come out negative and read as silence: with window 2048 and
    // hop 512, frame j = 1 holds 1536 zeros, then samples 0 to 511.
    const std::int64_t t = std::int64_t(j * hop) - std::int64_t(window) + std::int64_t(i);
    frame[i] = t < 0 ? 0.0f : signal[std::size_t(t)] * w[i];
  }
  free_dsp::RealPackedFft(window).forward(frame);
  return frame;
}

TEST(Stft, OneBlockOf2048GivesFourFramesInOrder) {
  // Window 2048 and hop 512 complete frames at samples 512, 1024, 1536 and 2048, so one block of
  // 2048 yields exactly four.
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> x = noise(2048, 1);
  const auto frames = analyse(stft, x, [] { return std::size_t{2048}; });
  ASSERT_EQ(frames.size(), 4u);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(frames[j].index, j);
    EXPECT_EQ(frames[j].time, 512 * (j + 1));
    EXPECT_EQ(frames[j].window, 2048u);
    EXPECT_EQ(frames[j].spectrum, reference_frame(x, stft.window_table(), 512, j + 1)) << j;
  }
}

TEST(Stft, FramesAreBitIdenticalWhateverTheBlockSizes) {
  const std::vector<float> x = noise(48000 / 4, 2);
  Stft whole(2048, 4, 2048, 512);
  // A size beyond the signal pushes it all at once: 12000 samples give 12000/512 = 23 frames,
  // every fifth checked against its definition.
  const auto expected = analyse(whole, x, [] { return std::size_t{1} << 20; });
  ASSERT_EQ(expected.size(), x.size() / 512);
  for (std::size_t j = 0; j < expected.size(); j += 5) {
    EXPECT_EQ(expected[j].spectrum, reference_frame(x, whole.window_table(), 512, j + 1)) << j;
  }

  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> random_size(0, 3000);
  struct Case {
    const char* name;
    std::function<std::size_t()> next;
  } cases[] = {
      {"one", [] { return std::size_t{1}; }},
      {"1000", [] { return std::size_t{1000}; }},
      {"2048", [] { return std::size_t{2048}; }},
      {"random", [&] { return random_size(rng); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stft stft(2048, 4, 2048, 512);
    // Every block pattern, empty pushes included, must reproduce the single-push frames exactly.
    EXPECT_EQ(analyse(stft, x, c.next), expected);
  }
}

TEST(Stft, OtherWindowsAndHopsMatchTheirDefinition) {
  struct Case {
    std::size_t window, hop;
  } cases[] = {{128, 128}, {256, 64}, {1024, 512}, {4096, 1024}};
  const std::vector<float> x = noise(9000, 4);
  // Built for windows up to 4096 and reconfigured per case, including a hop equal to the window.
  Stft stft(4096, 4, 2048, 512);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    stft.configure(c.window, c.hop);
    std::mt19937 rng(unsigned(c.window));
    std::uniform_int_distribution<std::size_t> size(1, 700);
    const auto frames = analyse(stft, x, [&] { return size(rng); });
    // One frame per whole hop of input: 9000/128 gives 70 for the first case.
    ASSERT_EQ(frames.size(), x.size() / c.hop);
    for (std::size_t j = 0; j < frames.size(); j += 7) {
      EXPECT_EQ(frames[j].time, (j + 1) * c.hop);
      EXPECT_EQ(frames[j].spectrum, reference_frame(x, stft.window_table(), c.hop, j + 1)) << j;
    }
  }
}

TEST(Stft, FirstFrameAfterRestartHoldsOnlyTheLastHop) {
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> before = noise(3000, 5);
  stft.push(before, [](const SpectrumFrame&) {});
  ASSERT_TRUE(stft.latest().has_value());

  stft.restart();
  EXPECT_FALSE(stft.latest().has_value());
  const std::vector<float> x = noise(512, 6);
  // 511 samples fall one short of the first hop, so the callback must not run.
  stft.push(std::span<const float>(x.data(), 511), [](const SpectrumFrame&) { FAIL(); });
  EXPECT_FALSE(stft.latest().has_value());
  std::size_t calls = 0;
  stft.push(std::span<const float>(x.data() + 511, 1), [&](const SpectrumFrame& f) {
    ++calls;
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.time, 512u);
  });
  EXPECT_EQ(calls, 1u);
  const auto frame = stft.latest();
  ASSERT_TRUE(frame.has_value());

  // Back in the time domain: zeros, then the hop weighted by the window's last quarter.
  std::vector<float> time(frame->spectrum.begin(), frame->spectrum.end());
  free_dsp::RealPackedFft(2048).inverse(time);
  const auto w = stft.window_table();
  // The first 1536 samples cover time before the restart and must be silence; only the new hop,
  // weighted by the table's last quarter, remains.
  for (std::size_t i = 0; i < 1536; ++i) ASSERT_NEAR(time[i], 0.0f, 1e-5f) << i;
  for (std::size_t i = 0; i < 512; ++i) ASSERT_NEAR(time[1536 + i], x[i] * w[1536 + i], 1e-5f) << i;
}

TEST(Stft, LatestStaysUnchangedUntilTheNextFrame) {
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> x = noise(4096, 7);
  // 1536 samples end exactly at the third frame, index 2.
  stft.push(std::span<const float>(x.data(), 1536), [](const SpectrumFrame&) {});
  const auto first = stft.latest();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 2u);
  EXPECT_EQ(first->time, 1536u);
  const std::vector<float> copy(first->spectrum.begin(), first->spectrum.end());

  // Up to sample 2047, one short of the next hop boundary, latest keeps returning frame 2
  // unchanged.
  stft.push(std::span<const float>(x.data() + 1536, 511), [](const SpectrumFrame&) {});
  const auto same = stft.latest();
  EXPECT_EQ(std::vector<float>(same->spectrum.begin(), same->spectrum.end()), copy);
  EXPECT_EQ(same->index, 2u);

  stft.push(std::span<const float>(x.data() + 2047, 1), [](const SpectrumFrame&) {});
  EXPECT_EQ(stft.latest()->index, 3u);
  EXPECT_EQ(stft.latest()->time, 2048u);
}

TEST(Stft, WindowTablesArePeriodicHann) {
  Stft stft(4096, 4, 128, 32);
  for (std::size_t window = 128; window <= 4096; window *= 2) {
    stft.configure(window, window / 4);
    const auto w = stft.window_table();
    ASSERT_EQ(w.size(), window);
    // A periodic Hann table is zero at its first sample, exactly 1 at its midpoint and symmetric
    // about it, so the quarter points match.
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[window / 2], 1.0f);
    EXPECT_EQ(w[window / 4], w[3 * window / 4]);
  }
}

TEST(Stft, ConfigureAcceptsFourHopsOfTheLargestWindow) {
  // 2048/512 is four hops of the largest window, the most max_overlap allows; configure also
  // returns the position to 0.
  Stft stft(2048, 4, 1024, 1024);
  stft.configure(2048, 512);
  EXPECT_EQ(stft.window(), 2048u);
  EXPECT_EQ(stft.hop(), 512u);
  EXPECT_EQ(stft.pos(), 0u);
}

TEST(Stft, DebugTextShowsPositionFields) {
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> x(700, 0.0f);
  stft.push(x, [](const SpectrumFrame&) {});
  std::ostringstream text;
  text << stft;
  // pos counts the 700 pushed samples; done is 1 because only the frame ending at 512 has
  // completed.
  EXPECT_EQ(text.str(), "Stft { window: 2048, hop: 512, pos: 700, done: 1, .. }");
}

TEST(Stft, SkippingSilenceLeavesTheSameFramesAsPushingIt) {
  // Once window + 5 hops of zeros have been pushed, skipping n zeros must be
  // the same as pushing them: same position and frame count, same frames after.
  const std::vector<float> before = noise(5000, 4), after = noise(3000, 5);
  // Skips of nothing, one sample, just under a hop, exactly a hop, and several hops plus a
  // remainder.
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(511), std::size_t(512), std::size_t(3333)}) {
    SCOPED_TRACE(n);
    Stft pushed(2048, 4, 2048, 512), skipped(2048, 4, 2048, 512);
    // A window plus five hops of zeros, plus 7 to end off a hop boundary, leaves the whole window
    // silent before the skip.
    const std::vector<float> settle(2048 + 5 * 512 + 7, 0.0f);
    for (Stft* s : {&pushed, &skipped}) {
      analyse(*s, before, [] { return std::size_t{1000}; });
      analyse(*s, settle, [] { return std::size_t{1000}; });
    }
    const std::uint64_t done = pushed.done();
    analyse(pushed, std::vector<float>(n, 0.0f), [] { return std::size_t{100}; });
    // skip_silence returns the number of frames the same zeros would have produced if pushed.
    EXPECT_EQ(skipped.skip_silence(n), pushed.done() - done);
    EXPECT_EQ(skipped.pos(), pushed.pos());
    EXPECT_EQ(skipped.done(), pushed.done());
    EXPECT_EQ(analyse(skipped, after, [] { return std::size_t{77}; }),
              analyse(pushed, after, [] { return std::size_t{77}; }));
  }
}

TEST(Stft, PushRestartAndLatestDoNotAllocate) {
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> x = noise(5000, 8);
  std::size_t frames = 0;
  EXPECT_NO_ALLOC(stft.push(x, [&](const SpectrumFrame&) { ++frames; }));
  // 5000 samples at hop 512 give 9 frames; reconfiguring to a smaller window must not allocate
  // either.
  EXPECT_EQ(frames, 9u);
  EXPECT_NO_ALLOC((void)stft.latest());
  EXPECT_NO_ALLOC(stft.restart());
  EXPECT_NO_ALLOC(stft.configure(1024, 256));
}

TEST(StftDeathTest, RefusesBadConfigurationsWithTheirMessages) {
  struct Case {
    std::size_t largest, max_overlap, window, hop;
    const char* message;
  } cases[] = {
      {100, 4, 128, 32, "an STFT's largest window must be a power of two of at least 128, not 100"},
      {64, 4, 64, 16, "an STFT's largest window must be a power of two of at least 128, not 64"},
      {2048, 4, 4096, 512, "window 4096 must be a power of two from 128 to 2048"},
      {2048, 4, 64, 16, "window 64 must be a power of two from 128 to 2048"},
      {2048, 4, 1000, 0, "window 1000 must be a power of two from 128 to 2048"},
      {2048, 4, 2048, 256, "hop 256 must divide window 2048, at most 4 times"},
      {2048, 4, 2048, 0, "hop 0 must divide window 2048, at most 4 times"},
      {2048, 4, 2048, 300, "hop 300 must divide window 2048, at most 4 times"},
      {2048, 4, 256, 512, "hop 512 must divide window 256, at most 4 times"},
  };
  for (const Case& c : cases) {
    // The largest window must be a power of two of at least 128, the window a power of two from
    // 128 to the largest, and the hop must divide the window at most max_overlap times: 2048/256 =
    // 8 exceeds 4.
    EXPECT_DEATH(Stft(c.largest, c.max_overlap, c.window, c.hop), c.message);
  }
  Stft stft(2048, 4, 2048, 512);
  EXPECT_DEATH(stft.configure(2048, 256), "hop 256 must divide window 2048, at most 4 times");
}

}  // namespace

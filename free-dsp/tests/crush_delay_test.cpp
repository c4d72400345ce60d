/*
 * Tests the crusher, its block chain, the delay line and the side buffer. Crush tests check the
 * fields Prepared derives from CrushParameters and what crush returns for chosen inputs;
 * CrushChain tests call tick before each 32-sample block to check mix smoothing, control
 * smoothing, the stereo link modes and that processing allocates nothing. DelayLine and SideBuffer
 * tests check power-of-two sizing, whole and fractional reads across the wrap, clamping of
 * out-of-range delays and the failure messages for bad lags.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "free_dsp/crush.hpp"
#include "free_dsp/crush_chain.hpp"
#include "free_dsp/delay.hpp"
#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::Chain;
using free_dsp::CrushParameters;
using free_dsp::DelayLine;
using free_dsp::Prepared;
using free_dsp::SideBuffer;

// The first field is fixed at 1 for every case; bipolar becomes 0 or 1.
CrushParameters params(float drive, float bits, float smoothness, bool bipolar) {
  return {1.0f, drive, bits, smoothness, std::uint8_t(bipolar ? 1 : 0)};
}

TEST(Crush, PreparedFromParameters) {
  // The expectations read drive 20 as 10, and 2.5 bits as floor 3 and ceiling 7 levels (2^2 - 1
  // and 2^3 - 1) with fraction 0.5; smoothness 0.25 becomes hardness 0.75.
  const Prepared p(params(20.0f, 2.5f, 0.25f, true));
  EXPECT_EQ(p.drive, 10.0f);
  EXPECT_EQ(p.inverse_drive, 0.1f);
  EXPECT_EQ(p.floor_levels, 3.0f);
  EXPECT_EQ(p.ceiling_levels, 7.0f);
  EXPECT_EQ(p.fraction, 0.5f);
  EXPECT_EQ(p.hardness, 0.75f);
  EXPECT_EQ(p.bipolar, 1);
  // Drive 0 reads as 0.1, 40 bits as 65535 levels like 16 bits, and negative smoothness as
  // hardness 1.
  const Prepared q(params(0.0f, 40.0f, -1.0f, false));
  EXPECT_EQ(q.drive, 0.1f);
  EXPECT_EQ(q.floor_levels, 65535.0f);
  EXPECT_EQ(q.ceiling_levels, 65535.0f);
  EXPECT_EQ(q.fraction, 0.0f);
  EXPECT_EQ(q.hardness, 1.0f);
}

TEST(Crush, KnownValues) {
  struct Case {
    const char* name;
    CrushParameters p;
    float x, gain, expected;
  } cases[] = {
      {"16 bits, half rounds up", params(1, 16, 0, true), 0.5f, 1.0f, 32768.0f / 65535.0f},
      {"1 bit bipolar rounds down", params(1, 1, 0, true), 0.4f, 1.0f, 0.0f},
      {"1 bit bipolar rounds up", params(1, 1, 0, true), 0.6f, 1.0f, 1.0f},
      {"negative keeps its sign", params(1, 1, 0, true), -0.6f, 1.0f, -1.0f},
      {"zero", params(1, 4, 0, false), 0.0f, 1.0f, 0.0f},
      {"1 bit over the full range", params(1, 1, 0, false), 0.3f, 1.0f, 1.0f},
      {"1 bit over the full range, negative", params(1, 1, 0, false), -0.3f, 1.0f, -1.0f},
      // y = 0.01: quantised 1 faded to 0.2 * 1 + 0.8 * 0.505, then 2m - 1.
      {"quiet input fades to unquantised", params(1, 1, 0, false), 0.01f, 1.0f, 0.208f},
      {"gain scales in and back out", params(1, 1, 0, true), 0.3f, 2.0f, 0.5f},
      {"input above full scale is limited", params(1, 3, 0, true), 4.0f, 1.0f, 1.0f},
      {"smooth steps: mid-step stays", params(1, 2, 0.5f, true), 0.5f, 1.0f, 0.5f},
  };
  // Each case prepares its own Prepared, so rows share no state; the name tags a failing row.
  for (const Case& c : cases) {
    EXPECT_NEAR(Prepared(c.p).crush(c.x, c.gain), c.expected, 1e-6f) << c.name;
  }
}

TEST(Crush, SmoothnessOnePassesTheSignal) {
  // Over the full range the bent value is offset by 1 before quantising, so a
  // strong bend (drive < 1) loses quiet inputs to single-precision rounding; the
  // identity holds for drive 1 there and for any drive from 0.
  struct Case {
    float drive;
    bool bipolar;
  } cases[] = {{1.0f, false}, {1.0f, true}, {0.1f, true}, {3.0f, true}};
  // Smoothness 1 must make crush the identity; the tolerance grows with |x| beyond 1.
  for (const auto [drive, bipolar] : cases) {
    {
      const Prepared p(params(drive, 3, 1.0f, bipolar));
      for (float x : {-0.9f, -0.2f, 0.003f, 0.04f, 0.5f, 1.0f}) {
        EXPECT_NEAR(p.crush(x, 1.0f), x, 2e-6f * std::max(1.0f, std::fabs(x)))
            << drive << " " << bipolar << " " << x;
      }
    }
  }
}

TEST(Crush, FractionalBitsMixNeighbouringDepths) {
  for (bool bipolar : {false, true}) {
    const Prepared mixed(params(1, 2.5f, 0, bipolar));
    const Prepared two(params(1, 2, 0, bipolar));
    const Prepared three(params(1, 3, 0, bipolar));
    for (float x : {-0.7f, -0.31f, 0.12f, 0.45f, 0.8f}) {
      // Bits 2.5 must equal the average of 2 and 3 bits, matching fraction 0.5 above.
      EXPECT_NEAR(mixed.crush(x, 1), 0.5f * (two.crush(x, 1) + three.crush(x, 1)), 1e-6f) << x;
    }
  }
}

// Constant input 0.3 through a 1-bit hard crusher gives wet 1, so the output
// reveals the mix: out = 0.3 + 0.7 mix.
float mix_from_output(float out) { return (out - 0.3f) / 0.7f; }

TEST(CrushChain, MixRampsAcrossTheBlockAndContinuesAcrossCalls) {
  Chain chain(48000);
  chain.set_bits(1);
  chain.reset();
  chain.set_mix(0);
  chain.tick();
  // One tick moves the smoothed mix c of the way from 1 toward the target 0, and the block ramps
  // linearly across its 32 samples.
  const float c = 1.0f - std::exp(-1.0f / 15.0f);  // 48000 / 32 * 0.01 = 15 blocks
  std::vector<float> block(32, 0.3f);
  chain.run_one(std::span<float>(block.data(), 10), 0);
  // The second call starts at offset 10, and the expected values require the ramp to carry on from
  // sample 10 rather than restart.
  chain.run_one(std::span<float>(block.data() + 10, 22), 10);
  for (std::size_t i = 0; i < 32; ++i) {
    // Example: sample 31 expects mix 1 - c, the full one-block step.
    EXPECT_NEAR(mix_from_output(block[i]), 1.0f - c * float(i + 1) / 32.0f, 1e-5f) << i;
  }
  for (int b = 0; b < 400; ++b) chain.tick();
  std::vector<float> dry(32, 0.3f);
  chain.run_one(dry, 0);
  // Exact equality: after 400 more blocks the output must equal the dry input bit for bit.
  for (float v : dry) EXPECT_EQ(v, 0.3f);
}

TEST(CrushChain, ControlsReachTheQuantiserThroughTick) {
  Chain chain(48000);
  chain.set_bits(16);  // a target where single-precision smoothing used to stall
  chain.set_drive(2);
  chain.set_smoothness(0.25f);
  chain.set_bipolar(true);
  // 400 ticks give the smoothing time to reach the targets; levels and fraction are compared
  // exactly, drive and hardness to float rounding.
  for (int b = 0; b < 400; ++b) chain.tick();
  EXPECT_EQ(chain.prepared().floor_levels, 65535.0f);
  EXPECT_EQ(chain.prepared().fraction, 0.0f);
  EXPECT_FLOAT_EQ(chain.prepared().drive, 2.0f);
  EXPECT_FLOAT_EQ(chain.prepared().hardness, 0.75f);
  EXPECT_EQ(chain.prepared().bipolar, 1);
}

std::vector<float> ramp_signal(std::size_t n, float scale, float phase) {
  std::vector<float> x(n);
  // A sine whose amplitude climbs from 1 to 1.995 over every 200 samples, so levels keep changing.
  for (std::size_t i = 0; i < n; ++i) x[i] = scale * std::sin(0.01f * float(i) + phase) * (1.0f + float(i % 200) / 200.0f);
  return x;
}

void configure(Chain& chain, Chain::Link link, bool normalise, bool centre) {
  chain.set_bits(3);
  chain.set_link(link);
  chain.set_normalise(normalise);
  chain.set_centre_tracking(centre);
  // reset comes last, so every chain compared within a test starts from the same state.
  chain.reset();
}

void run_blocks_one(Chain& chain, std::vector<float>& x) {
  // Assumes x.size() is a multiple of 32; callers pass 3200 or 320 samples.
  for (std::size_t at = 0; at < x.size(); at += 32) {
    chain.tick();
    chain.run_one(std::span<float>(x.data() + at, 32), 0);
  }
}

void run_blocks_two(Chain& chain, std::vector<float>& l, std::vector<float>& r) {
  for (std::size_t at = 0; at < l.size(); at += 32) {
    chain.tick();
    chain.run_two(std::span<float>(l.data() + at, 32), std::span<float>(r.data() + at, 32), 0);
  }
}

TEST(CrushChain, StereoLinkModes) {
  struct Case {
    bool normalise, centre;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  const std::vector<float> left = ramp_signal(3200, 0.8f, 0.0f);
  const std::vector<float> right = ramp_signal(3200, 0.05f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normalise " << c.normalise << ", centre " << c.centre);
    // Equal channels: every link behaves as the mono chain.
    for (auto link : {Chain::Mono, Chain::Independent, Chain::Linked}) {
      Chain mono(48000), stereo(48000);
      configure(mono, link, c.normalise, c.centre);
      configure(stereo, link, c.normalise, c.centre);
      std::vector<float> expected = left, l = left, r = left;
      run_blocks_one(mono, expected);
      run_blocks_two(stereo, l, r);
      // Whole vectors are compared exactly, sample by sample.
      EXPECT_EQ(l, expected) << int(link);
      EXPECT_EQ(r, expected) << int(link);
    }
    // Independent: each channel as its own mono chain.
    {
      Chain a(48000), b(48000), stereo(48000);
      configure(a, Chain::Independent, c.normalise, c.centre);
      configure(b, Chain::Independent, c.normalise, c.centre);
      configure(stereo, Chain::Independent, c.normalise, c.centre);
      std::vector<float> el = left, er = right, l = left, r = right;
      run_blocks_one(a, el);
      run_blocks_one(b, er);
      run_blocks_two(stereo, l, r);
      EXPECT_EQ(l, el);
      EXPECT_EQ(r, er);
    }
    // Mono: both channels carry the crushed mid (mix 1).
    {
      Chain mid_chain(48000), stereo(48000);
      configure(mid_chain, Chain::Mono, c.normalise, c.centre);
      configure(stereo, Chain::Mono, c.normalise, c.centre);
      std::vector<float> mid(left.size()), l = left, r = right;
      // The stereo chain in Mono mode must match this float average crushed by a mono chain, bit
      // for bit.
      for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = 0.5f * (left[i] + right[i]);
      run_blocks_one(mid_chain, mid);
      run_blocks_two(stereo, l, r);
      EXPECT_EQ(l, mid);
      EXPECT_EQ(r, mid);
    }
  }
  // Linked normalisation: the quiet channel shares the loud channel's gain, so it
  // is crushed far more coarsely than on its own.
  Chain linked(48000), independent(48000);
  configure(linked, Chain::Linked, true, false);
  configure(independent, Chain::Independent, true, false);
  std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
  run_blocks_two(linked, l1, r1);
  run_blocks_two(independent, l2, r2);
  EXPECT_NE(r1, r2);
}

TEST(CrushChain, ProcessingDoesNotAllocate) {
  Chain chain(48000);
  configure(chain, Chain::Linked, true, true);
  std::vector<float> l = ramp_signal(320, 0.5f, 0.0f), r = l;
  // The signals are built before the checks, so only processing and reset are counted.
  EXPECT_NO_ALLOC(run_blocks_two(chain, l, r));
  EXPECT_NO_ALLOC(run_blocks_one(chain, l));
  EXPECT_NO_ALLOC(chain.reset());
}

TEST(DelayLine, SizedToTheNextPowerOfTwoAboveMaximumPlusFour) {
  struct Case {
    std::size_t maximum, length;
  } cases[] = {{0, 4}, {100, 128}, {124, 128}, {125, 256}, {48000, 65536}};
  for (const Case& c : cases) {
    const DelayLine line(c.maximum);
    EXPECT_EQ(line.length(), c.length) << c.maximum;
    EXPECT_EQ(line.mask(), c.length - 1);
    // A fresh line reads zero at every delay in range.
    for (std::size_t d = 0; d <= c.maximum; d += 17) EXPECT_EQ(line.at(d), 0.0f);
  }
}

TEST(DelayLine, ReadsWholeAndFractionalDelays) {
  DelayLine line(100);
  for (int i = 0; i < 300; ++i) line.write(float(i));  // wraps the 128-sample buffer
  struct Case {
    float delay, linear, cubic;
  } cases[] = {
      {0.0f, 299.0f, 298.0f},   // cubic reads from delay 1 on
      {1.0f, 298.0f, 298.0f},   {2.5f, 296.5f, 296.5f}, {99.25f, 199.75f, 199.75f},
      {100.0f, 199.0f, 199.0f}, {250.0f, 199.0f, 199.0f}, {-3.0f, 299.0f, 298.0f},
      {NAN, 299.0f, 298.0f},
  };
  // Per the expected values, delays above 100 read as 100 and negative or NaN delays as 0; on a
  // linear ramp the linear and cubic reads agree.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(line.read(c.delay), c.linear) << c.delay;
    EXPECT_FLOAT_EQ(line.read_cubic(c.delay), c.cubic) << c.delay;
  }
  EXPECT_EQ(line.at(7), 292.0f);
  // at clamps too: delay 1000 reads the sample 100 back.
  EXPECT_EQ(line.at(1000), 199.0f);
  line.clear();
  EXPECT_EQ(line.at(0), 0.0f);
  EXPECT_EQ(line.read(50.5f), 0.0f);
}

TEST(DelayLine, CubicReadFollowsACurve) {
  DelayLine line(64);
  for (int i = 0; i < 64; ++i) line.write(std::sin(0.1f * float(i)));
  // Delay d is time 63 - d.
  for (float d : {1.5f, 10.25f, 30.75f}) {
    EXPECT_NEAR(line.read_cubic(d), std::sin(0.1f * (63.0f - d)), 2e-5f) << d;
    // The cubic read must land about a hundred times closer than the linear one on this slow sine.
    EXPECT_NEAR(line.read(d), std::sin(0.1f * (63.0f - d)), 2e-3f) << d;
  }
}

TEST(SideBuffer, AnswersItsInputALagLater) {
  struct Case {
    float lag;
    std::vector<float> expected;  // for inputs 1, 2, 3, ... after a fill with 0.5
  } cases[] = {
      {0.0f, {1, 2, 3, 4, 5}},
      {2.0f, {0.5f, 0.5f, 1, 2, 3}},
      {1.5f, {0.5f, 0.75f, 1.5f, 2.5f, 3.5f}},
  };
  for (const Case& c : cases) {
    SideBuffer side(100, c.lag);
    EXPECT_EQ(side.length(), 128u);
    side.fill(0.5f);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Example for lag 1.5: the third push (input 3) answers 1.5, halfway between 2 one sample
      // back and 1 two samples back.
      EXPECT_FLOAT_EQ(side.push(float(i + 1)), c.expected[i]) << c.lag << " " << i;
    }
  }
  // 124.9 is accepted while 125 fails in the death test below.
  SideBuffer longest(100, 124.9f);  // beyond the maximum delay, within the line
  for (int i = 0; i < 200; ++i) longest.push(float(i));
  EXPECT_NEAR(longest.push(200.0f), 200.0f - 124.9f, 1e-3f);
}

TEST(DelayDeathTest, SideBufferLagMustFitTheLine) {
  // Parentheses are escaped because the messages are matched as regular expressions; NaN is
  // printed as NaN.
  EXPECT_DEATH(SideBuffer(100, 125.0f), "a side-buffer's lag \\(125\\) must be shorter than its delay line");
  EXPECT_DEATH(SideBuffer(100, NAN), "a side-buffer's lag \\(NaN\\) must be shorter than its delay line");
  EXPECT_DEATH(SideBuffer(100, -1.0f), "a side-buffer's lag \\(-1\\) must not be negative");
}

TEST(DelayLine, WritesAndReadsDoNotAllocate) {
  DelayLine line(1000);
  SideBuffer side(1000, 10.5f);
  float sink = 0.0f;
  EXPECT_NO_ALLOC(for (int i = 0; i < 2000; ++i) {
    line.write(float(i));
    sink += line.read(12.5f) + line.read_cubic(40.25f) + side.push(float(i));
  });
  // sink keeps the reads in use and shows the loop produced positive output.
  EXPECT_GT(sink, 0.0f);
}

}  // namespace

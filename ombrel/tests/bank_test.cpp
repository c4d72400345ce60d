#include "ombrel/bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/grids.hpp"
#include "signals.hpp"

namespace ombrel {
namespace {

using testing::count_state;

TEST(Grids, LengthsAndEnds) {
  struct Row {
    const char* name;
    std::vector<double> grid;
    std::size_t size;
    double first, last;
  };
  const Row rows[] = {
      {"LIN 48k", linear_grid(48000.0), 767, 46.875, 18000.0},
      {"LIN 44.1k", linear_grid(44100.0), 834, 2 * 44100.0 / 2048, 835 * 44100.0 / 2048},
      {"TET", equal_tempered_grid(), 106, 440.0 * std::pow(2.0, -41.0 / 12), 17739.69},
      {"IRR", irregular_grid(), 120, 44.320, 17517.352},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.grid.size(), r.size);
    EXPECT_NEAR(r.grid.front(), r.first, 5e-4);
    EXPECT_NEAR(r.grid.back(), r.last, 5e-3);
    EXPECT_TRUE(std::is_sorted(r.grid.begin(), r.grid.end()));
    EXPECT_GE(r.grid.front(), GRID_LOW);
    EXPECT_LE(r.grid.back(), GRID_HIGH);
  }
}

TEST(Grids, IrregularIsFixedAndDenserAroundOneKilohertz) {
  const std::vector<double> g = irregular_grid();
  const double first[] = {44.320, 47.893, 56.546, 62.544, 71.704};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(g[i], first[i], 5e-4) << i;
  EXPECT_EQ(g, irregular_grid());
  // Lines per octave: the octave around 1 kHz against the lowest octave.
  const auto in = [&](double lo, double hi) { return std::count_if(g.begin(), g.end(), [&](double f) { return f >= lo && f < hi; }); };
  EXPECT_GT(in(707.0, 1414.0), 2 * in(40.0, 80.0));
}

// A bank at 48 kHz on the TET grid with one boost at ratio 1, fed peaks
// directly. The width is the narrowest (10 cents) so that a peak reaches one
// grid line only: at 50 cents a line a semitone away still answers 0.24 and
// would take a voice of its own.
struct BankFixture : ::testing::Test {
  static constexpr double RATE = 48000.0;
  std::vector<double> grid = equal_tempered_grid();
  Bank bank{512, 1024, RATE};
  BankFixture() {
    bank.amount_a = 1.0;
    bank.amount_b = 0.0;
    bank.ratio_a = 1.0;
    bank.set_width_cents(10.0);
    bank.set_hop(512);
  }
  void frames(const std::vector<free_dsp::Peak>& peaks, int count) {
    for (int i = 0; i < count; ++i) {
      bank.frame(peaks, grid);
      bank.now += 512;
    }
  }
};

TEST_F(BankFixture, ConfidenceBelowAQuarterNeverStartsAVoiceButKeepsOneAlive) {
  struct Row {
    float confidence;
    std::size_t playing;
  };
  for (const Row& r : {Row{0.2f, 0}, Row{0.2499f, 0}, Row{0.25f, 1}, Row{0.9f, 1}}) {
    bank.clear();
    frames({{440.0f, 0.5f, r.confidence}}, 6);
    EXPECT_EQ(count_state(bank, VoiceState::Playing), r.playing) << r.confidence;
  }
  // Started by a confident peak, kept by a weak one for many frames.
  bank.clear();
  frames({{440.0f, 0.5f, 0.9f}}, 3);
  frames({{440.0f, 0.5f, 0.1f}}, 20);
  ASSERT_EQ(count_state(bank, VoiceState::Playing), 1u);
  EXPECT_EQ(bank.voices[0].misses, 0u);
  const VoiceLanes& l = bank.voice_lanes();
  EXPECT_NEAR(l.level_target[bank.lane_of(0)], 4.0 * l.weight[bank.lane_of(0)], 1e-12);
  EXPECT_NEAR(bank.voice_lanes().weight[bank.lane_of(0)], 0.1, 1e-6);
}

TEST_F(BankFixture, StartsOnlyAfterTheMinimumAge) {
  for (std::uint32_t age : {1u, 2u, 5u}) {
    bank.clear();
    bank.minimum_age = age;
    for (std::uint32_t f = 1; f <= age; ++f) {
      EXPECT_EQ(count_state(bank, VoiceState::Playing), 0u) << "age " << age << " frame " << f;
      frames({{443.0f, 0.5f, 0.9f}}, 1);
    }
    EXPECT_EQ(count_state(bank, VoiceState::Playing), 1u) << age;
    EXPECT_NEAR(bank.voice_lanes().frequency[bank.lane_of(0)], 440.0, 1e-9);
  }
}

TEST_F(BankFixture, FullFocusMergesWithinTheTolerance) {
  struct Row {
    double cents;      // width
    double offset;     // second peak above 1000 Hz, relative
    std::size_t targets;
  };
  // The tolerance is a quarter tone (0.0293) or half the width when wider
  // (200 cents: 0.0579).
  const Row rows[] = {{50, 0.025, 1}, {50, 0.032, 2}, {200, 0.05, 1}, {200, 0.062, 2}};
  bank.focus = 1.0;
  for (const Row& r : rows) {
    bank.clear();
    bank.set_width_cents(r.cents);
    const float upper = float(1000.0 * (1.0 + r.offset));
    frames({{1000.0f, 0.5f, 0.6f}, {upper, 0.3f, 0.9f}}, 1);
    ASSERT_EQ(bank.targets().size(), r.targets) << r.cents << " " << r.offset;
    if (r.targets == 1) {
      const Target& t = bank.targets()[0];
      EXPECT_NEAR(t.frequency, (1000.0 * 0.6 + double(upper) * 0.9) / 1.5, 1e-3);
      EXPECT_EQ(t.weight, double(0.9f));
      EXPECT_EQ(t.amplitude, 0.5);
      EXPECT_EQ(t.peak_index, 1u);  // from the heavier candidate
      EXPECT_EQ(t.grid_frequency, t.frequency);
    }
  }
}

TEST_F(BankFixture, CandidatesFadeAboveAQuarterOfTheRate) {
  struct Row {
    float frequency;
    double weight;  // of the single merged target, 0 = none
  };
  const double mid = 0.5 + 0.5 * std::cos(std::numbers::pi * (0.335 - 0.25) / 0.17);
  const Row rows[] = {{12000.0f, 1.0}, {16080.0f, mid}, {20160.0f, 0.0}, {21000.0f, 0.0}};
  bank.focus = 1.0;
  for (const Row& r : rows) {
    bank.clear();
    frames({{r.frequency, 0.5f, 1.0f}}, 1);
    if (r.weight == 0.0) {
      EXPECT_TRUE(bank.targets().empty()) << r.frequency;
    } else {
      ASSERT_EQ(bank.targets().size(), 1u) << r.frequency;
      EXPECT_NEAR(bank.targets()[0].weight, r.weight, 1e-6) << r.frequency;
    }
  }
}

TEST_F(BankFixture, AFifthApartTheABoostComesFirst) {
  bank.focus = 1.0;
  bank.amount_b = 1.0;
  bank.ratio_b = 1.5;
  frames({{400.0f, 0.5f, 0.5f}, {600.0f, 0.5f, 0.5f}}, 1);
  // Candidates 400 (A), 600 (A of 600), 600 (B of 400), 900 (B): the A one is
  // listed first, so the merged target keeps its peak and ratio (an equal
  // weight does not replace them).
  ASSERT_EQ(bank.targets().size(), 3u);
  EXPECT_EQ(bank.targets()[1].peak_index, 1u);
  EXPECT_EQ(bank.targets()[1].ratio, 1.0);
}

TEST_F(BankFixture, AVanishedTargetFadesThenReleases) {
  bank.maximum_misses = 3;
  frames({{440.0f, 0.5f, 0.9f}}, 3);
  ASSERT_EQ(count_state(bank, VoiceState::Playing), 1u);
  for (std::uint32_t miss = 1; miss <= 3; ++miss) {
    frames({}, 1);
    EXPECT_EQ(bank.voice_state(0), VoiceState::Playing);
    EXPECT_EQ(bank.voices[0].misses, miss);
    EXPECT_EQ(bank.voice_lanes().level_target[bank.lane_of(0)], 0.0);
  }
  frames({}, 1);
  EXPECT_EQ(bank.voice_state(0), VoiceState::Releasing);
}

TEST_F(BankFixture, FullWeightWithFullResonanceSings) {
  bank.resonance = 2.0;
  frames({{440.0f, 0.5f, 0.5f}}, 3);  // weight 0.5: s = 1
  ASSERT_EQ(bank.voice_state(0), VoiceState::Playing);
  double wl = 0, wr = 0;
  for (int i = 0; i < 48000; ++i) {
    bank.step(0.0, 0.0, false, wl, wr);
    bank.now += 1;
  }
  EXPECT_NE(bank.voice_lanes().singing[bank.lane_of(0)], 0);
  const double held = 0.25 * 0.5 / bank.width;
  EXPECT_NEAR(bank.resonator(0, 0).amplitude() / held, 1.0, 0.05);
}

// The fast steering takes the glide's logarithm and exponential and the
// tuning's tangent from short series, all retuned voices side by side, and the
// damping laws in vectors: one control step from the same state lands within a
// few units in the last place of the library-based reference, on both paths,
// across the tuning range (either side of a quarter of the rate, where the
// tangent changes form, and at both clamps), for glides the clamp cuts or not,
// damped and singing; for voices following their partial half-way between
// the grid line and the partial (focus 0.5), the blend made in the vectors by
// short series or, for a partial too far from the line, by the vectors' wide
// logarithm and exponential; and for glides too slow for the short series
// (a long hop), taken by the wide ones.
TEST(BankSteering, OneStepMatchesTheReferenceToAFewUnitsInTheLastPlace) {
  constexpr double RATE = 48000.0;
  struct Row {
    const char* name;
    double from, to, resonance;
    double followed = 0.0;  // the partial a linked tracker follows; 0: none
    std::size_t hop = 512;
  };
  const Row rows[] = {
      {"small glide", 440.0, 441.0, 0.0},       {"cut upwards", 440.0, 880.0, 0.0},
      {"cut downwards", 440.0, 220.0, 0.0},     {"clamped at 1 Hz", 1.0005, 0.5, 0.0},
      {"below a quarter", 11999.0, 11999.5, 0.0}, {"above a quarter", 12000.5, 12001.0, 0.0},
      {"clamped high", 21590.0, 30000.0, 0.0},  {"low and singing", 55.0, 54.0, 2.0},
      {"singing", 3000.0, 3001.0, 2.0},
      {"following near the line", 440.0, 440.0, 0.0, 441.0},
      {"following, cut", 440.0, 440.0, 0.0, 470.0},
      {"following far from the line", 440.0, 440.0, 0.0, 600.0},
      {"following and singing", 12000.0, 12000.0, 2.0, 12003.0},
      {"slow glide", 440.0, 450.0, 0.0, 0.0, 4096},
      {"slow glide downwards", 3000.0, 2000.0, 0.0, 0.0, 4096},
      {"slow glide, cut", 440.0, 880.0, 0.0, 0.0, 4096},
      {"slow glide, singing", 12000.5, 11000.0, 2.0, 0.0, 4096},
      {"following far from the line, slowly", 440.0, 440.0, 0.0, 600.0, 4096},
  };
  const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-15 * std::abs(b); };
  for (bool portable : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (portable ? " portable" : " native"));
      Bank fast{8, 8, RATE}, reference{8, 8, RATE};
      reference.use_reference_path();
      if (portable) fast.use_portable_loops();
      for (Bank* b : {&fast, &reference}) {
        b->focus = 0.5;
        b->resonance = r.resonance;
        b->set_width_cents(50.0);
        b->set_hop(r.hop);
        Target t;
        t.frequency = t.grid_frequency = r.from;
        t.weight = 1.0;
        t.amplitude = 0.1;
        b->start(0, t, r.followed > 0.0 ? std::optional<std::uint32_t>(0) : std::nullopt);
        free_dsp::PartialTracker tracker = b->tracker(0);
        tracker.active = r.followed > 0.0;
        tracker.crossing_count = 6;
        tracker.loud = 1;
        tracker.jitter = 0.0;
        tracker.followed = r.followed;
        b->set_tracker(0, tracker);
        b->voices[0].target_frequency = r.to;
        b->voice_lanes().ic1[0][b->lane_of(0)] = 0.01;
        b->voice_lanes().ic1[1][b->lane_of(0)] = -0.02;
        b->control(0, 2);
      }
      const double f_frequency = fast.voice_lanes().frequency[fast.lane_of(0)];
      const double e_frequency = reference.voice_lanes().frequency[reference.lane_of(0)];
      const std::int64_t f_singing = fast.voice_lanes().singing[fast.lane_of(0)];
      EXPECT_EQ(f_singing != 0, r.resonance > 0.0);
      EXPECT_EQ(f_singing, reference.voice_lanes().singing[reference.lane_of(0)]);
      EXPECT_TRUE(near(f_frequency, e_frequency)) << f_frequency << " " << e_frequency;
      const free_dsp::Resonator fl = fast.resonator(0, 0), fr = fast.resonator(0, 1);
      const free_dsp::Resonator el = reference.resonator(0, 0), er = reference.resonator(0, 1);
      for (const auto& [a, b] : {std::pair{&fl, &el}, std::pair{&fr, &er}}) {
        // The resonators take the voice's frequency; a goal blended by the
        // series may put it a few units in the last place from the library's.
        if (r.followed > 0.0) {
          EXPECT_TRUE(near(a->frequency, b->frequency)) << a->frequency << " " << b->frequency;
        } else {
          EXPECT_EQ(a->frequency, b->frequency);
        }
        EXPECT_TRUE(near(a->g, b->g)) << a->g << " " << b->g;
        EXPECT_NEAR(a->k, b->k, 1e-12);
        EXPECT_TRUE(near(a->a1, b->a1) && near(a->a2, b->a2) && near(a->a3, b->a3)) << a->a1 << " " << b->a1;
        EXPECT_EQ(a->ic2, b->ic2);
      }
    }
  }
}

// The bank inside the engine, on real signals through the analysis.
TEST(BankFrames, SelectionIsTheSameOnTheVectorAndPortablePaths) {
  // Random peak lists, many of full weight (equal priorities, so the first in
  // target order must win every tie), on every grid and focus: the vector
  // searches of the selection pick what the scalar ones pick, frame by frame.
  constexpr double RATE = 48000.0;
  const std::vector<std::vector<double>> grids = {equal_tempered_grid(), irregular_grid(), linear_grid(RATE)};
  for (const double focus : {0.0, 0.6, 1.0}) {
    for (std::size_t g = 0; g < grids.size(); ++g) {
      SCOPED_TRACE(::testing::Message() << "focus " << focus << ", grid " << g);
      Bank native{512, 1024, RATE}, portable{512, 1024, RATE};
      portable.use_portable_loops();
      for (Bank* b : {&native, &portable}) {
        b->amount_a = 1.0;
        b->amount_b = 0.7;
        b->ratio_a = 1.0;
        b->ratio_b = 1.5;
        b->focus = focus;
        b->set_width_cents(40.0);
        b->set_hop(512);
      }
      std::mt19937 rng(unsigned(g * 10 + 1) + unsigned(focus * 100.0));
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      std::size_t ties = 0, playing = 0;
      // Sixteen partials that stay (voices start on them and play), moving a
      // little from frame to frame, among others that come and go.
      std::vector<float> steady;
      for (int i = 0; i < 16; ++i) steady.push_back(80.0f * std::pow(2.0f, 7.0f * unit(rng)));
      for (int frame = 0; frame < 40; ++frame) {
        std::vector<free_dsp::Peak> peaks;
        for (const float f : steady) peaks.push_back({f * (1.0f + 0.004f * unit(rng)), 1.2f, 0.9f});
        const std::size_t count = 20 + std::size_t(unit(rng) * 60.0f);
        for (std::size_t i = 0; i < count; ++i) {
          const float f = 60.0f * std::pow(2.0f, 8.0f * unit(rng));
          const bool full = unit(rng) < 0.5f;
          peaks.push_back({f, full ? 1.5f : unit(rng), full ? 1.0f : unit(rng)});
        }
        std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
        native.frame(peaks, grids[g]);
        portable.frame(peaks, grids[g]);
        native.now = portable.now = native.now + 512;
        ASSERT_EQ(native.targets().size(), portable.targets().size()) << "frame " << frame;
        for (std::size_t t = 0; t < native.targets().size(); ++t) {
          const Target& a = native.targets()[t];
          const Target& b = portable.targets()[t];
          EXPECT_TRUE(a.frequency == b.frequency && a.weight == b.weight && a.grid_frequency == b.grid_frequency &&
                      a.source_frequency == b.source_frequency && a.peak_index == b.peak_index)
              << "frame " << frame << ", target " << t;
        }
        ASSERT_EQ(native.selected_count(), portable.selected_count()) << "frame " << frame;
        for (std::size_t j = 0; j < native.selected_count(); ++j) {
          EXPECT_EQ(&native.selected(j) - native.targets().data(), &portable.selected(j) - portable.targets().data())
              << "frame " << frame << ", position " << j;
          EXPECT_EQ(native.selected_age(j), portable.selected_age(j));
          if (j > 0 && native.selected(j).weight == native.selected(j - 1).weight) ++ties;
        }
        for (std::size_t v = 0; v < native.voices.size(); ++v) {
          playing += native.voice_state(v) == VoiceState::Playing;
          EXPECT_EQ(native.voice_state(v), portable.voice_state(v)) << "frame " << frame << ", voice " << v;
          EXPECT_EQ(native.voices[v].target_frequency, portable.voices[v].target_frequency);
        }
      }
      EXPECT_GT(ties, 20u);
      EXPECT_GT(playing, 100u);
    }
  }
}

// Every field of a tracker, in one list for comparison.
std::vector<double> tracker_fields(const free_dsp::PartialTracker& t) {
  const free_dsp::Resonator& r = t.resonator;
  std::vector<double> f = {t.last_estimate, t.previous_estimate, t.followed, t.jitter, double(t.crossing_count),
                           t.rate, r.rate, r.ic1, r.ic2, r.frequency, r.g, r.k, r.a1, r.a2, r.a3, t.y3, t.y2, t.y1,
                           t.start_frequency, t.level, t.level_coefficient, t.tuned, double(t.active),
                           double(t.loud)};
  f.insert(f.end(), t.crossings.begin(), t.crossings.end());
  return f;
}

// The trackers live in lanes that change places as trackers start and stop:
// each keeps every field of its own state through the moves, active or not.
TEST(BankTrackers, EachKeepsItsStateWhileOthersStartAndStop) {
  Bank bank{8, 8, 48000.0};
  std::vector<free_dsp::PartialTracker> expected;
  for (std::size_t i = 0; i < Bank::VOICES; ++i) {
    free_dsp::PartialTracker t = bank.tracker(i);
    const double u = double(i + 1);
    t.last_estimate = 100.0 * u;
    t.previous_estimate = 101.0 * u;
    t.followed = 102.0 * u;
    t.jitter = 103.0 * u;
    t.crossing_count = std::uint32_t(7 * i + 1);
    for (std::size_t c = 0; c < t.crossings.size(); ++c) t.crossings[c] = 1000.0 * u + double(c);
    t.resonator.ic1 = 0.01 * u;
    t.resonator.ic2 = -0.02 * u;
    t.resonator.frequency = 104.0 * u;
    t.resonator.g = 0.003 * u;
    t.resonator.k = 0.004 * u;
    t.resonator.a1 = 0.5 + 0.001 * u;
    t.resonator.a2 = 0.002 * u;
    t.resonator.a3 = 0.0003 * u;
    t.y3 = -0.1 * u;
    t.y2 = 0.2 * u;
    t.y1 = -0.3 * u;
    t.start_frequency = 105.0 * u;
    t.level = 0.04 * u;
    t.tuned = 106.0 * u;
    t.active = i % 3 != 1;
    t.loud = i % 2;
    bank.set_tracker(i, t);
    expected.push_back(t);
  }
  // Stops and starts in an order that moves lanes from the middle and both ends.
  const std::pair<std::size_t, bool> moves[] = {{0, false}, {1, true}, {23, false}, {12, false}, {4, true},
                                                {23, true}, {2, false}, {0, true},  {13, true}};
  for (const auto& [index, active] : moves) {
    free_dsp::PartialTracker t = bank.tracker(index);
    t.active = active;
    bank.set_tracker(index, t);
    expected[index].active = active;
    for (std::size_t i = 0; i < Bank::VOICES; ++i) {
      ASSERT_EQ(tracker_fields(bank.tracker(i)), tracker_fields(expected[i])) << "tracker " << i;
      ASSERT_EQ(bank.tracker_active(i), expected[i].active != 0) << "tracker " << i;
    }
  }
  std::size_t active = 0;
  for (const free_dsp::PartialTracker& t : expected) active += t.active;
  EXPECT_EQ(active, 17u);
  EXPECT_FALSE(bank.resting());
  bank.clear();
  for (std::size_t i = 0; i < Bank::VOICES; ++i) EXPECT_FALSE(bank.tracker_active(i)) << "tracker " << i;
}

TEST(BankOnSignals, SteadySineStartsOneVoiceOnTheNearestSemitone) {
  OmbrelEngine engine(48000.0f);
  testing::seed(engine, {{AAmount, 100}, {AMultiplier, 0}, {ADivisor, 0}, {BAmount, 0}, {Focus, 0}, {Grid, 2},
                         {Width, 10}});
  std::vector<float> sine = testing::sines({{443.0, 0.5}}, 48000.0, 48000 / 4);
  testing::process_mono(engine, sine);
  const Bank& bank = engine.bank();
  ASSERT_EQ(count_state(bank, VoiceState::Playing), 1u);
  const Voice& v = bank.voices[0];
  const VoiceLanes& l = bank.voice_lanes();
  const std::size_t x = bank.lane_of(0);
  EXPECT_NEAR(l.frequency[x], 440.0, 1e-9);
  EXPECT_NEAR(v.target_frequency, 440.0, 1e-9);
  EXPECT_EQ(l.level_target[x], 4.0 * l.weight[x]);
  EXPECT_GT(l.weight[x], 0.3);
  EXPECT_FALSE(v.link.linked);  // focus 0 starts no tracker
  for (std::size_t t = 0; t < Bank::VOICES; ++t) EXPECT_FALSE(bank.tracker(t).active);
}

TEST(BankOnSignals, ThirteenStrongTargetsGiveTwelveVoices) {
  OmbrelEngine engine(48000.0f);
  testing::seed(engine, {{AAmount, 100}, {AMultiplier, 0}, {BAmount, 0}, {Focus, 0}, {Grid, 2}});
  std::vector<float> chord(512 * 46);
  for (int k = 0; k < 13; ++k) {
    const std::vector<float> s = testing::sines({{440.0 * std::pow(2.0, 4.0 * k / 12.0), 0.05}}, 48000.0, chord.size());
    for (std::size_t i = 0; i < chord.size(); ++i) chord[i] += s[i];
  }
  std::size_t most = 0;
  for (std::size_t at = 0; at < chord.size(); at += 512) {
    std::vector<float> block(chord.begin() + std::ptrdiff_t(at), chord.begin() + std::ptrdiff_t(at + 512));
    testing::process_mono(engine, block);
    most = std::max(most, count_state(engine.bank(), VoiceState::Playing) +
                              count_state(engine.bank(), VoiceState::HandingOver));
  }
  EXPECT_GE(engine.bank().targets().size(), 13u);
  EXPECT_EQ(engine.bank().selected_count(), 12u);
  EXPECT_EQ(count_state(engine.bank(), VoiceState::Playing), 12u);
  EXPECT_EQ(most, 12u);
}

}  // namespace
}  // namespace ombrel

namespace ombrel {
namespace {

// The packed block path must give what the per-sample path gives, within 1e-9
// (its resonators fuse multiply-adds where the processor has them and its
// lanes add in another order), with voices freeing, handing over and
// restarting at the very same samples and with the very same levels, on the AVX2 loops (where the machine has them) and on the portable ones, in
// stereo and in mono: voices in whole vectors and a remainder, trackers
// following every partial, frames arriving between blocks of uneven length,
// and a changing set of peaks, so that voices release, free and hand over in
// the middle of blocks.
struct PathCase {
  bool stereo;
  bool portable;
};

class BankPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(BankPaths, BlockProcessingEqualsPerSampleSteps) {
  const auto [stereo, portable] = GetParam();
  constexpr double RATE = 48000.0;
  const std::vector<double> grid = equal_tempered_grid();
  const auto configure = [](Bank& b) {
    b.amount_a = 1.0;
    b.ratio_a = 1.0;
    b.focus = 1.0;
    b.resonance = 1.5;
    b.set_width_cents(30.0);
    b.set_hop(512);
    b.release_multiplier = 0.995;  // released voices free within the test
  };
  Bank per_sample{512, 1024, RATE}, block{512, 1024, RATE};
  configure(per_sample);
  configure(block);
  if (portable) block.use_portable_loops();

  // Fourteen middling partials (twelve sound), then six strong ones
  // elsewhere (voices whose targets vanished are stolen and hand over, the
  // others miss, fade and release), then two.
  struct Partial {
    double frequency;
    float confidence;
  };
  const auto partials = [](std::size_t hop) {
    std::vector<Partial> set;
    if (hop < 8) {
      for (int n = 0; n < 14; ++n) set.push_back({150.0 * std::pow(2.0, n / 4.0), 0.5f});
    } else if (hop < 20) {
      for (int n = 0; n < 6; ++n) set.push_back({170.0 * std::pow(2.0, n / 2.0), 0.95f});
    } else {
      set = {{247.0, 0.9f}, {1300.0, 0.9f}};
    }
    return set;
  };
  const std::size_t hops = 30;
  const std::size_t total = 512 * hops;
  std::vector<float> analysis(total), left(total), right(total);
  for (std::size_t i = 0; i < total; ++i) {
    double s = 0;
    for (const Partial& p : partials(i / 512)) {
      s += 0.1 * std::sin(2 * M_PI * p.frequency * static_cast<double>(i) / RATE);
    }
    analysis[i] = static_cast<float>(s);
    left[i] = static_cast<float>(s * 0.9);
    right[i] = static_cast<float>(s * 0.7 + 0.01 * std::sin(0.001 * static_cast<double>(i)));
  }
  std::vector<double> wl_a(total), wr_a(total), wl_b(total), wr_b(total);
  bool freed = false, handed_over = false;
  std::array<VoiceState, Bank::VOICES> was{};
  std::size_t most = 0;
  const std::size_t cuts[] = {1, 31, 32, 33, 415};  // block lengths used in turn inside each hop
  for (std::size_t hop = 0; hop < hops; ++hop) {
    std::vector<free_dsp::Peak> peaks;
    for (const Partial& p : partials(hop)) peaks.push_back({static_cast<float>(p.frequency), 0.3f, p.confidence});
    per_sample.frame(peaks, grid);
    block.frame(peaks, grid);
    const std::size_t start = hop * 512;
    for (std::size_t i = start; i < start + 512; ++i) {
      per_sample.tick_trackers(analysis[i]);
      double wl = 0, wr = 0;
      per_sample.step(left[i], right[i], stereo, wl, wr);
      wl_a[i] = wl;
      wr_a[i] = wr;
      per_sample.now += 1;
      for (std::size_t v = 0; v < Bank::VOICES; ++v) {
        const VoiceState state = per_sample.voice_state(v);
        freed = freed || (was[v] == VoiceState::Releasing && state == VoiceState::Free);
        handed_over = handed_over || (was[v] == VoiceState::HandingOver && state == VoiceState::Playing);
        was[v] = state;
      }
      most = std::max(most, count_state(per_sample, VoiceState::Playing));
    }
    for (std::size_t at = start, k = 0; at < start + 512; ++k) {
      if (hop % 4 == 3 && k == 1) {
        // Some hops take a few samples through the per-sample entry points in
        // the middle of a control block: blocks after them start from the
        // states these leave.
        for (std::size_t end = at + 5; at < end; ++at) {
          block.tick_trackers(analysis[at]);
          block.step(left[at], right[at], stereo, wl_b[at] = 0, wr_b[at] = 0);
          block.now += 1;
        }
      }
      const std::size_t n = std::min(cuts[k % std::size(cuts)], start + 512 - at);
      block.process(&analysis[at], &left[at], &right[at], n, stereo, &wl_b[at], &wr_b[at]);
      at += n;
    }
  }
  ASSERT_GE(most, 5u) << "the test must sound voices in more than one vector";
  ASSERT_TRUE(freed && handed_over) << "the test must free released voices and complete handovers";
  for (std::size_t i = 0; i < total; ++i) {
    ASSERT_NEAR(wl_a[i], wl_b[i], 1e-9) << "left at " << i;
    if (stereo) {
      ASSERT_NEAR(wr_a[i], wr_b[i], 1e-9) << "right at " << i;
    }
  }
  for (std::size_t v = 0; v < Bank::VOICES; ++v) {
    EXPECT_EQ(per_sample.voice_state(v), block.voice_state(v)) << "voice " << v;
    EXPECT_EQ(per_sample.voice_lanes().level[per_sample.lane_of(v)], block.voice_lanes().level[block.lane_of(v)])
        << "voice " << v;
    EXPECT_EQ(per_sample.voices[v].hold_until, block.voices[v].hold_until) << "voice " << v;
  }
}

// A voice that starts to sing between frames (resonance raised in the middle
// of a hop, while its lanes stay as they are) is kicked out of silence at the
// next control boundary: the block path must put the kicked state into the
// voice's lane as the per-sample path kicks its resonators.
TEST(BankSinging, SingingThatStartsBetweenFramesIsKickedOnBothPaths) {
  for (const bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "native");
    Bank per_sample{512, 1024, 48000.0}, block{512, 1024, 48000.0};
    for (Bank* b : {&per_sample, &block}) {
      b->amount_a = 1.0;
      b->amount_b = 0.0;
      b->ratio_a = 1.0;
      b->resonance = 1.0;
      b->set_width_cents(10.0);
      b->set_hop(512);
    }
    if (portable) block.use_portable_loops();
    const std::vector<double> grid = equal_tempered_grid();
    const std::vector<free_dsp::Peak> peaks = {{440.0f, 0.5f, 0.5f}};  // weight 0.5: sings from resonance 2
    const std::vector<float> silence(512, 0.0f);
    std::vector<double> wl_a(512), wr_a(512), wl_b(512), wr_b(512);
    double loudest = 0.0;
    for (std::size_t hop = 0; hop < 6; ++hop) {
      per_sample.frame(peaks, grid);
      block.frame(peaks, grid);
      const std::size_t raise_at = hop == 4 ? 200 : 512;
      if (raise_at < 512) {
        ASSERT_EQ(per_sample.voice_state(0), VoiceState::Playing);
        ASSERT_EQ(per_sample.voice_lanes().singing[per_sample.lane_of(0)], 0);
      }
      for (std::size_t i = 0; i < 512; ++i) {
        if (i == raise_at) per_sample.resonance = 2.0;
        per_sample.tick_trackers(0.0);
        wl_a[i] = wr_a[i] = 0.0;
        per_sample.step(0.0, 0.0, true, wl_a[i], wr_a[i]);
        per_sample.now += 1;
      }
      block.process(silence.data(), silence.data(), silence.data(), raise_at, true, wl_b.data(), wr_b.data());
      if (raise_at < 512) {
        block.resonance = 2.0;
        block.process(silence.data(), silence.data(), silence.data(), 512 - raise_at, true, wl_b.data() + raise_at,
                      wr_b.data() + raise_at);
      }
      for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_NEAR(wl_a[i], wl_b[i], 1e-9) << "hop " << hop << ", left at " << i;
        ASSERT_NEAR(wr_a[i], wr_b[i], 1e-9) << "hop " << hop << ", right at " << i;
        loudest = std::max(loudest, std::abs(wl_a[i]));
      }
    }
    EXPECT_NE(block.voice_lanes().singing[block.lane_of(0)], 0);
    EXPECT_GT(loudest, 1e-6) << "the kick must set the silent voice ringing";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BankPaths,
                         ::testing::Values(PathCase{true, false}, PathCase{false, false}, PathCase{true, true},
                                           PathCase{false, true}),
                         [](const ::testing::TestParamInfo<PathCase>& param) {
                           return std::string(param.param.stereo ? "Stereo" : "Mono") +
                                  (param.param.portable ? "Portable" : "Native");
                         });

}  // namespace
}  // namespace ombrel

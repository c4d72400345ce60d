// The bank's partial trackers live in lanes, a lane per tracker, the active
// ones first. The packed runs step their resonators, amplitudes, levels and
// crossing tests side by side, time the crossings found after each run and
// retune the trackers whose followed frequency moved together at control
// boundaries; the per-sample path and the frame take a tracker out of its
// lane as the library's tracker and put it back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "bank_lanes.hpp"
#include "free_dsp/tracker.hpp"
#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
using namespace lanes;

// Ticks the tracker lanes of G vectors from lane o over samples [0, count)
// (count >= 1) with their states in registers: the resonator step
// (multiply-adds fused where the path has them), amplitude (times the stored
// reciprocal of g^2 + 1), level and crossing test of PartialTracker::tick.
// Upward crossings are rare (about one per period), so each sample only tests
// the band-pass signs of its lanes; where a sign change shows, the full test
// runs and each lane that crossed is appended to the crossing lanes with its four
// band-pass samples, to be timed after the run (in sample order for each
// lane). The loud flag is only read after the run and at crossings, so it is
// computed for the last sample only.
template <class V, class M, std::size_t G>
[[gnu::always_inline]] inline void run_tracker_group(PackedTrackers& p, std::size_t o, std::size_t count) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  // The band-pass outputs, three samples before the run and then one row per
  // sample: the crossing test reads the last two, and a crossing the last
  // three. Kept in memory, so that the registers hold the recurrences.
  alignas(32) double bands[PackedTrackers::SAMPLES + 3][G][width];
  V ic1[G], ic2[G], level[G];
  // Lanes past the count hold inactive trackers: they run along, but their
  // sign changes are masked off, so that they record no crossings and do not
  // take the crossing test's slow path.
  M live[G];
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t at = o + g * width;
    for (std::size_t l = 0; l < width; ++l) live[g][l] = at + l < p.count ? -1 : 0;
    load(ic1[g], p.ic1 + at);
    load(ic2[g], p.ic2 + at);
    load(level[g], p.level + at);
    for (std::size_t l = 0; l < width; ++l) {
      bands[0][g][l] = p.y3[at + l];
      bands[1][g][l] = p.y2[at + l];
      bands[2][g][l] = p.y1[at + l];
    }
  }
  const auto lanes = [&p, o](const double* array, std::size_t g) { return array + o + g * width; };
  const V zero = {};
  const V two = zero + 2.0;
  for (std::size_t i = 0; i < count; ++i) {
    V x;
    splat(x, p.input + i);
    for (std::size_t g = 0; g < G; ++g) {
      V a1, a2, a3, inverse_power_scale, coefficient, y1, y2;
      load(a1, lanes(p.a1, g));
      load(a2, lanes(p.a2, g));
      load(a3, lanes(p.a3, g));
      load(inverse_power_scale, lanes(p.inverse_power_scale, g));
      load(coefficient, lanes(p.level_coefficient, g));
      load(y2, bands[i + 1][g]);
      load(y1, bands[i + 2][g]);
      const V d = x - ic2[g];
      const V scaled = a2 * d;
      V band, partial, low;
      fused_add(band, a1, ic1[g], scaled);
      fused_add(partial, a2, ic1[g], ic2[g]);
      fused_add(low, a3, d, partial);
      fused_sub(ic1[g], two, band, ic1[g]);
      fused_sub(ic2[g], two, low, ic2[g]);
      const V square2 = ic2[g] * ic2[g];
      V power;
      fused_add(power, ic1[g], ic1[g], square2);
      V amplitude = power * inverse_power_scale;
      square_root(amplitude);
      fused_add(level[g], amplitude - level[g], coefficient, level[g]);
      store(bands[i + 3][g], band);
      const M sign_change = (y2 < zero) & (y1 >= zero) & live[g];
      if (__builtin_expect(any_crossing(sign_change), 0)) {
        alignas(32) std::int64_t crossed[width];
        store(crossed, M(sign_change & (amplitude > zero + 1e-5) & (amplitude > (zero + 0.5) * level[g])));
        for (std::size_t l = 0; l < width; ++l) {
          if (crossed[l] == 0 || p.crossing_count == PackedTrackers::MAX_CROSSINGS) continue;
          const std::size_t c = p.crossing_count++;
          for (std::size_t k = 0; k < 4; ++k) p.crossing_band[k][c] = bands[i + k][g][l];
          p.crossing_sample[c] = std::uint32_t(i);
          p.crossing_lane[c] = std::uint8_t(o + g * width + l);
        }
      }
    }
  }
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t at = o + g * width;
    store(p.ic1 + at, ic1[g]);
    store(p.ic2 + at, ic2[g]);
    store(p.level + at, level[g]);
    for (std::size_t l = 0; l < width; ++l) {
      p.y3[at + l] = bands[count][g][l];
      p.y2[at + l] = bands[count + 1][g][l];
      p.y1[at + l] = bands[count + 2][g][l];
    }
    // The last sample's amplitude, computed again as the loop computed it.
    V inverse_power_scale;
    load(inverse_power_scale, p.inverse_power_scale + at);
    const V square2 = ic2[g] * ic2[g];
    V power;
    fused_add(power, ic1[g], ic1[g], square2);
    V amplitude = power * inverse_power_scale;
    square_root(amplitude);
    store(p.loud + at, M(amplitude > (zero + 0.5) * level[g]));
  }
}

// Two vectors at a time. One vector's sample is a chain of dependent
// operations (the resonator's recurrence, about 16 cycles on AMD Zen 2), and
// its square root takes the divider for about as long; a second, independent
// vector keeps both busy while the first waits (measured: about 1.7 times the
// throughput of one). A third no longer fits in the registers.
template <class V, class M>
[[gnu::always_inline]] inline void run_tracker_vectors(PackedTrackers& p, std::size_t vectors, std::size_t count) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  std::size_t v = 0;
  for (; v + 2 <= vectors; v += 2) run_tracker_group<V, M, 2>(p, v * width, count);
  if (v < vectors) run_tracker_group<V, M, 1>(p, v * width, count);
}

[[gnu::flatten]] __attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void run_tracker_vectors_avx2(
    PackedTrackers& p, std::size_t vectors, std::size_t count) {
  run_tracker_vectors<Lanes4, Mask4>(p, vectors, count);
}

void run_tracker_vectors_generic(PackedTrackers& p, std::size_t vectors, std::size_t count) {
  run_tracker_vectors<Lanes2, Mask2>(p, vectors, count);
}

// Calls f(lane value, field) for each double that a tracker's lane keeps of
// the library's tracker, from or into either.
template <class Lanes, class Tracker, class F>
void each_lane_field(Lanes& p, std::size_t lane, Tracker& t, F f) {
  auto& r = t.resonator;
  using Lane = decltype(&p.ic1[0]);
  using Field = decltype(&r.ic1);
  const std::initializer_list<std::pair<Lane, Field>> fields = {
      {p.ic1, &r.ic1},         {p.ic2, &r.ic2},     {p.frequency, &r.frequency},
      {p.g, &r.g},             {p.k, &r.k},         {p.a1, &r.a1},
      {p.a2, &r.a2},           {p.a3, &r.a3},       {p.y1, &t.y1},
      {p.y2, &t.y2},           {p.y3, &t.y3},       {p.start_frequency, &t.start_frequency},
      {p.level, &t.level},     {p.tuned, &t.tuned}, {p.level_coefficient, &t.level_coefficient}};
  for (const auto& [lanes, field] : fields) f(lanes[lane], *field);
}
}  // namespace

void Bank::load_tracker(std::size_t lane, free_dsp::PartialTracker& t) const {
  const PackedTrackers& p = packed_trackers_;
  each_lane_field(p, lane, t, [](double from, double& to) { to = from; });
  static_cast<free_dsp::TrackerTiming&>(t) = p.timing[lane];
  t.active = lane < p.count;
  t.loud = p.loud[lane] != 0;
}

void Bank::store_tracker(std::size_t lane, const free_dsp::PartialTracker& t) {
  PackedTrackers& p = packed_trackers_;
  each_lane_field(p, lane, t, [](double& to, double from) { to = from; });
  p.timing[lane] = t;
  p.inverse_power_scale[lane] = 1.0 / (t.resonator.g * t.resonator.g + 1.0);
  p.loud[lane] = t.loud ? -1 : 0;
}

void Bank::swap_tracker_lanes(std::size_t a, std::size_t b) {
  if (a == b) return;
  PackedTrackers& p = packed_trackers_;
  for (double* lanes : {p.a1, p.a2, p.a3, p.ic1, p.ic2, p.inverse_power_scale, p.level, p.level_coefficient, p.y1,
                        p.y2, p.y3, p.frequency, p.g, p.k, p.start_frequency, p.tuned}) {
    std::swap(lanes[a], lanes[b]);
  }
  std::swap(p.loud[a], p.loud[b]);
  std::swap(p.timing[a], p.timing[b]);
  std::swap(p.tracker[a], p.tracker[b]);
  p.lane[p.tracker[a]] = std::uint8_t(a);
  p.lane[p.tracker[b]] = std::uint8_t(b);
}

void Bank::activate_tracker(std::size_t index) {
  PackedTrackers& p = packed_trackers_;
  if (p.lane[index] < p.count) return;
  swap_tracker_lanes(p.lane[index], p.count);
  ++p.count;
}

void Bank::deactivate_tracker(std::size_t index) {
  PackedTrackers& p = packed_trackers_;
  if (p.lane[index] >= p.count) return;
  --p.count;
  swap_tracker_lanes(p.lane[index], p.count);
}

free_dsp::PartialTracker Bank::tracker(std::size_t index) const {
  free_dsp::PartialTracker t = tracker_scratch_;
  load_tracker(packed_trackers_.lane[index], t);
  return t;
}

void Bank::set_tracker(std::size_t index, const free_dsp::PartialTracker& t) {
  store_tracker(packed_trackers_.lane[index], t);
  if (t.active) {
    activate_tracker(index);
  } else {
    deactivate_tracker(index);
  }
}

void Bank::tick_trackers(double x) {
  free_dsp::PartialTracker& t = tracker_scratch_;
  for (std::size_t l = 0; l < packed_trackers_.count; ++l) {
    load_tracker(l, t);
    t.tick(x, now);
    store_tracker(l, t);
  }
}

void Bank::run_trackers(const float* analysis, std::size_t count, std::uint64_t n) {
  while (count > 0) {
    const std::uint64_t into = n % CONTROL_BLOCK;
    const std::size_t run = into == 0 ? 1 : std::size_t(std::min<std::uint64_t>(count, CONTROL_BLOCK - into + 1));
    run_tracker_span(analysis, run, n);
    analysis += run;
    count -= run;
    n += run;
  }
}

void Bank::run_tracker_span(const float* analysis, std::size_t count, std::uint64_t n) {
  PackedTrackers& p = packed_trackers_;
  const bool retuning = (n + count - 1) % CONTROL_BLOCK == 0;
  if (p.count == 0) return;
  for (std::size_t i = 0; i < count; ++i) p.input[i] = analysis[i];
  p.crossing_count = 0;
  const std::size_t lanes = avx2_ ? 4 : 2;
  const std::size_t vectors = (p.count + lanes - 1) / lanes;
  if (avx2_) {
    run_tracker_vectors_avx2(p, vectors, count);
  } else {
    run_tracker_vectors_generic(p, vectors, count);
  }
  // Each lane's crossings are listed in sample order; lanes are independent.
  // Their roots are found side by side, as the crossings lie.
  free_dsp::cubic_roots_converged(p.crossing_band[0], p.crossing_band[1], p.crossing_band[2], p.crossing_band[3],
                                  p.crossing_root, p.crossing_count);
  const double tracker_rate = tracker_scratch_.rate;
  for (std::size_t c = 0; c < p.crossing_count; ++c) {
    const std::size_t l = p.crossing_lane[c];
    p.timing[l].time_crossing(p.crossing_root[c], n + p.crossing_sample[c], tracker_rate, p.k[l]);
  }
  if (!retuning) return;
  // The trackers whose followed frequency moved retune (PartialTracker::follow)
  // side by side, their tangents from the steering's short series.
  PackedSteering& tuning = tracker_tuning_;
  tuning.count = 0;
  for (std::size_t l = 0; l < p.count; ++l) {
    if (p.timing[l].followed == p.tuned[l]) continue;
    const std::size_t at = tuning.count++;
    tuning.voice[at] = std::uint8_t(l);
    tuning.next[at] = p.timing[l].followed;
  }
  if (tuning.count == 0) return;
  if (avx2_) {
    tune_avx2(tuning, tuning.count, rate);
  } else {
    tune_generic(tuning, tuning.count, rate);
  }
  // PartialTracker::follow_tuned, lane by lane.
  free_dsp::Resonator r = tracker_scratch_.resonator;
  for (std::size_t at = 0; at < tuning.count; ++at) {
    const std::size_t l = tuning.voice[at];
    p.tuned[l] = p.timing[l].followed;
    r.frequency = p.frequency[l] = tuning.frequency[at];
    r.g = p.g[l] = tuning.g[at];
    r.k = p.k[l];
    r.update();
    p.a1[l] = r.a1;
    p.a2[l] = r.a2;
    p.a3[l] = r.a3;
    p.inverse_power_scale[l] = 1.0 / (r.g * r.g + 1.0);
  }
}

}  // namespace ombrel

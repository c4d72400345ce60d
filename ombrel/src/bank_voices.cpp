// The bank's voices run in their lanes (coefficients, states, levels, a lane
// per voice, those not free in the lowest lanes): the kernels run several voices per vector instruction over up to
// a control block, skipping vectors whose voices are all free, and stop at
// each sample where a voice frees or finishes handing over, so that it is
// handled at the very sample the per-sample path handles it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "bank_lanes.hpp"
#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
using namespace lanes;

struct LaneRates {
  bool first;  // the first vectors of the run: they start the sums at 0
  double release_multiplier;
  double width;
};

// Where a run of one group of lanes stopped: the samples done (the run's end)
// and, as bits by lane, the lanes that ended in its last sample.
struct GroupRun {
  std::size_t end;
  unsigned ended;
};

// Runs the voice lanes of G vectors from lane o over samples [from, count),
// their states held in registers and the vectors' sample loops interleaved so
// that the voices' recurrences overlap, and stops after the first sample in
// which a lane ended (a releasing lane fell below FREE_BELOW or a
// handing-over lane reached level 0); that lane's level is then 0. The
// resonators are Resonator::step with fused multiply-adds; the levels follow
// Bank::step operation for operation, so that voices free and hand over at
// the very samples of the per-sample path. Each lane's band output times its
// gain is added, lanes side by side, into p.lane_sum (lanes past the vector
// width stay as they are); a lane that does not sound has zero coefficients,
// state and level and adds +0.
//
// Steady runs are those whose lanes are all playing or silent (a silent lane
// has zero coefficients, state, level and target, so the playing law keeps it
// at 0): no lane can end, and the releasing and handover laws drop out.
template <class V, class M, bool Stereo, bool Steady, bool First, std::size_t G>
[[gnu::always_inline]] inline GroupRun run_voice_groups(VoiceLanes& p, std::size_t o, std::size_t from,
                                                        std::size_t count, const LaneRates& r) {
  constexpr std::size_t width = sizeof(V) / sizeof(double);
  constexpr std::size_t channels = Stereo ? 2 : 1;
  V ic1[G][channels], ic2[G][channels], level[G];
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t c = 0; c < channels; ++c) {
      load(ic1[g][c], p.ic1[c] + o + g * width);
      load(ic2[g][c], p.ic2[c] + o + g * width);
    }
    load(level[g], p.level + o + g * width);
  }
  const V zero = {};
  const V two = zero + 2.0;
  const V release_multiplier = zero + r.release_multiplier;
  const V lane_width = zero + r.width;
  const V free_below = zero + FREE_BELOW;
  M ended[G] = {};
  // The group's lanes of every array, addressed from one base at constant
  // offsets, so that the sample loop needs one address register for them all
  // rather than one per array, vector and channel.
  const char* const base = reinterpret_cast<const char*>(&p) + o * sizeof(double);
  const auto lanes = [base](std::size_t member, std::size_t g) { return base + member + g * width * sizeof(double); };
  constexpr std::size_t row = sizeof(double) * VoiceLanes::LANES;
  std::size_t i = from;
  while (i < count) {
    M any = {};
    V sum[channels];
    for (std::size_t c = 0; c < channels; ++c) {
      if constexpr (First) {
        sum[c] = zero;
      } else {
        load(sum[c], &p.lane_sum[c][i][0]);
      }
    }
    for (std::size_t g = 0; g < G; ++g) {
      V target;
      load(target, lanes(offsetof(VoiceLanes, level_target), g));
      // The one-pole rate was chosen where the control block started.
      V level_rate;
      load(level_rate, lanes(offsetof(VoiceLanes, level_rate), g));
      const V v = level[g];
      const V playing = v + (target - v) * level_rate;
      V gain;
      if constexpr (Steady) {
        level[g] = playing;
        gain = playing * lane_width;
      } else {
        V step;
        M state;
        load(step, lanes(offsetof(VoiceLanes, handover_step), g));
        load(state, lanes(offsetof(VoiceLanes, state), g));
        const M is_playing = state == (M{} + std::int64_t(VoiceState::Playing));
        const M is_releasing = state == (M{} + std::int64_t(VoiceState::Releasing));
        const M is_handing_over = state == (M{} + std::int64_t(VoiceState::HandingOver));
        const V releasing = v * release_multiplier;
        const V lowered = v - step;
        const V handing_over = lowered < zero ? zero : lowered;
        const V next = is_playing ? playing : is_releasing ? releasing : is_handing_over ? handing_over : v;
        ended[g] = (is_releasing & (next < free_below)) | (is_handing_over & (next == zero));
        any |= ended[g];
        // An ended lane's level is 0 from this sample on; the lane is then
        // handled by the caller before the run goes on, so the recurrence
        // keeps next and only the output and the stored level see the 0.
        gain = (ended[g] ? zero : next) * lane_width;
        level[g] = next;
      }
      for (std::size_t c = 0; c < channels; ++c) {
        V a1, a2, a3;
        load(a1, lanes(offsetof(VoiceLanes, a1) + c * row, g));
        load(a2, lanes(offsetof(VoiceLanes, a2) + c * row, g));
        load(a3, lanes(offsetof(VoiceLanes, a3) + c * row, g));
        const V d = p.input[c][i] - ic2[g][c];
        const V scaled = a2 * d;
        V band, partial, low;
        fused_add(band, a1, ic1[g][c], scaled);
        fused_add(partial, a2, ic1[g][c], ic2[g][c]);
        fused_add(low, a3, d, partial);
        fused_sub(ic1[g][c], two, band, ic1[g][c]);
        fused_sub(ic2[g][c], two, low, ic2[g][c]);
        fused_add(sum[c], band, gain, sum[c]);
      }
    }
    // The rows' lanes are added after the run: a horizontal add here
    // would end every sample with a long chain the next cannot overlap.
    for (std::size_t c = 0; c < channels; ++c) store(&p.lane_sum[c][i][0], sum[c]);
    ++i;
    if constexpr (!Steady) {
      if (any_lane(any)) break;
    }
  }
  unsigned bits = 0;
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t c = 0; c < channels; ++c) {
      store(p.ic1[c] + o + g * width, ic1[g][c]);
      store(p.ic2[c] + o + g * width, ic2[g][c]);
    }
    store(p.level + o + g * width, ended[g] ? zero : level[g]);
    bits |= lane_bits(ended[g]) << (g * width);
  }
  return {i, bits};
}

// The vectors a steady voice run interleaves at most: enough for the 12
// voices that sound at once on AVX2, few enough to keep their states in
// registers. A run with a releasing or handing-over lane, whose laws need
// more registers, interleaves at most two.
constexpr std::size_t MAX_GROUPS = 3;
constexpr std::size_t MAX_UNSTEADY_GROUPS = 2;

template <class V, class M, bool Stereo, bool First>
[[gnu::always_inline]] inline GroupRun run_voice_vectors(VoiceLanes& p, std::size_t o, std::size_t vectors,
                                                         bool steady, std::size_t from, std::size_t count,
                                                         const LaneRates& r) {
  if (!steady) {
    return vectors >= 2 ? run_voice_groups<V, M, Stereo, false, First, 2>(p, o, from, count, r)
                        : run_voice_groups<V, M, Stereo, false, First, 1>(p, o, from, count, r);
  }
  switch (vectors) {
    case 1:
      return run_voice_groups<V, M, Stereo, true, First, 1>(p, o, from, count, r);
    case 2:
      return run_voice_groups<V, M, Stereo, true, First, 2>(p, o, from, count, r);
    default:
      return run_voice_groups<V, M, Stereo, true, First, 3>(p, o, from, count, r);
  }
}

template <class V, class M>
[[gnu::always_inline]] inline GroupRun run_voice_vectors(VoiceLanes& p, std::size_t o, std::size_t vectors,
                                                         bool steady, std::size_t from, std::size_t count,
                                                         bool stereo, const LaneRates& r) {
  if (stereo) {
    return r.first ? run_voice_vectors<V, M, true, true>(p, o, vectors, steady, from, count, r)
                   : run_voice_vectors<V, M, true, false>(p, o, vectors, steady, from, count, r);
  }
  return r.first ? run_voice_vectors<V, M, false, true>(p, o, vectors, steady, from, count, r)
                 : run_voice_vectors<V, M, false, false>(p, o, vectors, steady, from, count, r);
}

// sum_lanes for both channels, four samples at a time: the same pairs added
// in the same order, with the rows transposed by horizontal adds.
__attribute__((target("avx2"))) void sum_lanes_avx2(const VoiceLanes& p, std::size_t count, double* left,
                                                    double* right) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (std::size_t c = 0; c < 2; ++c) {
      Lanes4 r0, r1, r2, r3;
      load(r0, p.lane_sum[c][i]);
      load(r1, p.lane_sum[c][i + 1]);
      load(r2, p.lane_sum[c][i + 2]);
      load(r3, p.lane_sum[c][i + 3]);
      const Lanes4 h01 = __builtin_ia32_haddpd256(r0, r1);  // r0 01, r1 01, r0 23, r1 23
      const Lanes4 h23 = __builtin_ia32_haddpd256(r2, r3);
      const Lanes4 low = __builtin_ia32_vperm2f128_pd256(h01, h23, 0x20);   // r0 01, r1 01, r2 01, r3 01
      const Lanes4 high = __builtin_ia32_vperm2f128_pd256(h01, h23, 0x31);  // the 23 pairs
      const Lanes4 sum = low + high;
      __builtin_memcpy(c == 0 ? left + i : right + i, &sum, sizeof sum);
    }
  }
  for (; i < count; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const double* row = p.lane_sum[c][i];
      (c == 0 ? left : right)[i] = (row[0] + row[1]) + (row[2] + row[3]);
    }
  }
}

// wet[i] = the sum of the lanes of lane_sum[i].
void sum_lanes(const VoiceLanes& p, std::size_t c, std::size_t count, double* wet) {
  for (std::size_t i = 0; i < count; ++i) {
    const double* row = p.lane_sum[c][i];
    wet[i] = (row[0] + row[1]) + (row[2] + row[3]);
  }
}

// Multiply-adds are fused where the code says so, and nowhere else: the
// levels must round as the per-sample path rounds them.
[[gnu::flatten]] __attribute__((target("avx2,fma"), optimize("fp-contract=off"))) GroupRun
run_voice_vectors_avx2(VoiceLanes& p, std::size_t o, std::size_t vectors, bool steady, std::size_t from,
                       std::size_t count, bool stereo, const LaneRates& r) {
  return run_voice_vectors<Lanes4, Mask4>(p, o, vectors, steady, from, count, stereo, r);
}

GroupRun run_voice_vectors_generic(VoiceLanes& p, std::size_t o, std::size_t vectors, bool steady,
                                   std::size_t from, std::size_t count, bool stereo, const LaneRates& r) {
  return run_voice_vectors<Lanes2, Mask2>(p, o, vectors, steady, from, count, stereo, r);
}

}  // namespace

void Bank::end_lane(std::size_t lane, std::uint64_t at) {
  const std::size_t voice = voice_[lane];
  if (voice_state(voice) == VoiceState::Releasing) {
    set_state(voice, VoiceState::Free);  // level 0, resonators cleared, lane silent
    return;
  }
  // A finished handover restarts the voice on its pending target at the
  // sample it reached level 0 (restarting clears both resonators).
  const std::uint64_t saved = now;
  now = at;
  restart(voice, voices[voice].pending, voices[voice].pending_link);
  now = saved;
}

void Bank::run_voices(const float* left, const float* right, std::size_t count, bool stereo, double* wet_left,
                      double* wet_right) {
  VoiceLanes& p = lanes_;
  // Lanes, a bit each, of voices that are not free, and of those releasing or
  // handing over (the states past Playing).
  const std::uint32_t sounding_lanes = ((1u << VOICES) - 1) & ~lanes_in(VoiceState::Free);
  const std::uint32_t unsteady_lanes = lanes_in(VoiceState::Releasing) | lanes_in(VoiceState::HandingOver);
  if (sounding_lanes == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      wet_left[i] = 0.0;
      if (stereo) wet_right[i] = 0.0;
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    p.input[0][i] = left[i];
    if (stereo) p.input[1][i] = right[i];
  }
  // The first vectors that run start the sums; on the two-lane path the
  // rows' upper halves stay 0.
  if (!avx2_) {
    for (std::size_t c = 0; c < (stereo ? 2u : 1u); ++c) {
      for (std::size_t i = 0; i < count; ++i) p.lane_sum[c][i][2] = p.lane_sum[c][i][3] = 0.0;
    }
  }
  LaneRates r{true, release_multiplier, width};
  const std::size_t lanes = avx2_ ? 4 : 2;
  const std::size_t vectors = VOICES / lanes;
  const std::uint32_t vector_lanes = (1u << lanes) - 1;
  const auto steady = [&](std::size_t v) { return ((unsteady_lanes >> (v * lanes)) & vector_lanes) == 0; };
  const auto silent = [&](std::size_t v) { return ((sounding_lanes >> (v * lanes)) & vector_lanes) == 0; };
  for (std::size_t v = 0; v < vectors;) {
    if (silent(v)) {  // it would add +0 to every sum
      ++v;
      continue;
    }
    // Up to MAX_GROUPS vectors that sound run together, MAX_UNSTEADY_GROUPS
    // where one of them holds a releasing or handing-over lane; such a run
    // stops at each lane that ends. Each sample's sums take the vectors in
    // order however they are grouped, so the grouping changes no rounding.
    std::size_t run_vectors = 0;
    while (run_vectors < MAX_GROUPS && v + run_vectors < vectors && !silent(v + run_vectors)) ++run_vectors;
    bool run_steady = true;
    for (std::size_t k = 0; k < run_vectors; ++k) run_steady = run_steady && steady(v + k);
    if (!run_steady && run_vectors > MAX_UNSTEADY_GROUPS) {
      run_vectors = MAX_UNSTEADY_GROUPS;
      run_steady = steady(v) && steady(v + 1);
    }
    const std::size_t o = v * lanes;
    std::size_t i = 0;
    while (i < count) {
      const GroupRun run = avx2_ ? run_voice_vectors_avx2(p, o, run_vectors, run_steady, i, count, stereo, r)
                                 : run_voice_vectors_generic(p, o, run_vectors, run_steady, i, count, stereo, r);
      i = run.end;
      for (std::size_t l = 0; l < lanes * run_vectors; ++l) {
        if (run.ended & (1u << l)) end_lane(o + l, now + i - 1);
      }
    }
    r.first = false;
    v += run_vectors;
  }
  if (avx2_ && stereo) {
    sum_lanes_avx2(p, count, wet_left, wet_right);
    return;
  }
  for (std::size_t c = 0; c < (stereo ? 2u : 1u); ++c) {
    sum_lanes(p, c, count, c == 0 ? wet_left : wet_right);
  }
}

}  // namespace ombrel

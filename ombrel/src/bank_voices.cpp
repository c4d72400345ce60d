// The bank's voices run packed: at a control boundary the voices that are not
// free take lanes of arrays (coefficients, states, levels, a lane per voice),
// and the kernels run several voices per vector instruction over up to a
// control block, stopping at each sample where a voice frees or finishes
// handing over, so that it is handled at the very sample the per-sample path
// handles it.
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
[[gnu::always_inline]] inline GroupRun run_voice_groups(PackedVoices& p, std::size_t o, std::size_t from,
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
  constexpr std::size_t row = sizeof(double) * PackedVoices::LANES;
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
      load(target, lanes(offsetof(PackedVoices, level_target), g));
      // The one-pole rate was chosen where the control block started.
      V level_rate;
      load(level_rate, lanes(offsetof(PackedVoices, level_rate), g));
      const V v = level[g];
      const V playing = v + (target - v) * level_rate;
      V gain;
      if constexpr (Steady) {
        level[g] = playing;
        gain = playing * lane_width;
      } else {
        V step;
        M is_playing, is_releasing, is_handing_over;
        load(step, lanes(offsetof(PackedVoices, handover_step), g));
        load(is_playing, lanes(offsetof(PackedVoices, playing), g));
        load(is_releasing, lanes(offsetof(PackedVoices, releasing), g));
        load(is_handing_over, lanes(offsetof(PackedVoices, handing_over), g));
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
        load(a1, lanes(offsetof(PackedVoices, a1) + c * row, g));
        load(a2, lanes(offsetof(PackedVoices, a2) + c * row, g));
        load(a3, lanes(offsetof(PackedVoices, a3) + c * row, g));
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
[[gnu::always_inline]] inline GroupRun run_voice_vectors(PackedVoices& p, std::size_t o, std::size_t vectors,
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
[[gnu::always_inline]] inline GroupRun run_voice_vectors(PackedVoices& p, std::size_t o, std::size_t vectors,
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
__attribute__((target("avx2"))) void sum_lanes_avx2(const PackedVoices& p, std::size_t count, double* left,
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
void sum_lanes(const PackedVoices& p, std::size_t c, std::size_t count, double* wet) {
  for (std::size_t i = 0; i < count; ++i) {
    const double* row = p.lane_sum[c][i];
    wet[i] = (row[0] + row[1]) + (row[2] + row[3]);
  }
}

// Multiply-adds are fused where the code says so, and nowhere else: the
// levels must round as the per-sample path rounds them.
[[gnu::flatten]] __attribute__((target("avx2,fma"), optimize("fp-contract=off"))) GroupRun
run_voice_vectors_avx2(PackedVoices& p, std::size_t o, std::size_t vectors, bool steady, std::size_t from,
                       std::size_t count, bool stereo, const LaneRates& r) {
  return run_voice_vectors<Lanes4, Mask4>(p, o, vectors, steady, from, count, stereo, r);
}

GroupRun run_voice_vectors_generic(PackedVoices& p, std::size_t o, std::size_t vectors, bool steady,
                                   std::size_t from, std::size_t count, bool stereo, const LaneRates& r) {
  return run_voice_vectors<Lanes2, Mask2>(p, o, vectors, steady, from, count, stereo, r);
}

}  // namespace

void Bank::pack_voice(std::size_t lane, std::size_t index) {
  PackedVoices& p = packed_;
  const Voice& v = voices[index];
  const free_dsp::Resonator* const rs[2] = {&v.left, &v.right};
  for (std::size_t c = 0; c < 2; ++c) {
    p.a1[c][lane] = rs[c]->a1;
    p.a2[c][lane] = rs[c]->a2;
    p.a3[c][lane] = rs[c]->a3;
    p.ic1[c][lane] = rs[c]->ic1;
    p.ic2[c][lane] = rs[c]->ic2;
  }
  p.level[lane] = v.level;
  p.level_target[lane] = v.level_target;
  p.level_rate[lane] = v.level_rate;
  p.handover_step[lane] = v.handover_step;
  p.playing[lane] = v.state == VoiceState::Playing ? -1 : 0;
  p.releasing[lane] = v.state == VoiceState::Releasing ? -1 : 0;
  p.handing_over[lane] = v.state == VoiceState::HandingOver ? -1 : 0;
  p.sounding[lane] = -1;
  const std::uint32_t bit = 1u << lane;
  p.sounding_lanes |= bit;
  p.unsteady_lanes = v.state == VoiceState::Releasing || v.state == VoiceState::HandingOver
                         ? p.unsteady_lanes | bit
                         : p.unsteady_lanes & ~bit;
  p.voice[lane] = std::uint8_t(index);
}

void Bank::silence_lane(std::size_t lane) {
  PackedVoices& p = packed_;
  for (std::size_t c = 0; c < 2; ++c) {
    p.a1[c][lane] = p.a2[c][lane] = p.a3[c][lane] = 0.0;
    p.ic1[c][lane] = p.ic2[c][lane] = 0.0;
  }
  p.level[lane] = p.level_target[lane] = p.level_rate[lane] = p.handover_step[lane] = 0.0;
  p.playing[lane] = p.releasing[lane] = p.handing_over[lane] = p.sounding[lane] = 0;
  p.sounding_lanes &= ~(1u << lane);
  p.unsteady_lanes &= ~(1u << lane);
}

// The voices that are not free at a control boundary take the lanes in voice
// order and keep them until the next boundary; a voice that frees meanwhile
// keeps a silent lane. So every voice adds into the same lane of the sums
// whatever the host's blocks are (states at control boundaries do not depend
// on them), and the sums round alike.
void Bank::pack(bool boundary) {
  PackedVoices& p = packed_;
  p.sounding_lanes = p.unsteady_lanes = 0;  // every lane up to the count is packed or silenced below
  if (boundary) {
    lanes_ = 0;
    in_lanes_.fill(0);
  }
  for (std::size_t i = 0; i < VOICES; ++i) {
    // At a boundary every voice that is not free; between boundaries only a
    // voice started outside the engine's control flow.
    if (voices[i].state != VoiceState::Free && !in_lanes_[i]) {
      voice_lane_[i] = std::uint8_t(lanes_);
      lane_voice_[lanes_++] = std::uint8_t(i);
      in_lanes_[i] = 1;
    }
  }
  for (std::size_t lane = 0; lane < lanes_; ++lane) {
    const std::size_t voice = lane_voice_[lane];
    if (voices[voice].state != VoiceState::Free) {
      pack_voice(lane, voice);
    } else {
      silence_lane(lane);
    }
  }
  p.count = lanes_;
  for (std::size_t lane = lanes_; lane % WIDTH != 0; ++lane) silence_lane(lane);
  restage_ = 0;
}

void Bank::unpack(bool stereo) {
  const PackedVoices& p = packed_;
  for (std::size_t lane = 0; lane < p.count; ++lane) {
    if (p.sounding[lane] == 0) continue;  // freed during the run; the voice is already cleared
    Voice& v = voices[p.voice[lane]];
    v.left.ic1 = p.ic1[0][lane];
    v.left.ic2 = p.ic2[0][lane];
    if (stereo) {
      v.right.ic1 = p.ic1[1][lane];
      v.right.ic2 = p.ic2[1][lane];
    }
    v.level = p.level[lane];
  }
}

void Bank::end_lane(std::size_t lane, std::uint64_t at) {
  lanes_current_ = false;  // the next boundary assigns the lanes anew
  PackedVoices& p = packed_;
  Voice& v = voices[p.voice[lane]];
  if (v.state == VoiceState::Releasing) {
    v.level = 0.0;
    v.singing = 0;
    v.state = VoiceState::Free;
    v.left.clear();
    v.right.clear();
    silence_lane(lane);
    return;
  }
  // A finished handover restarts the voice on its pending target at the
  // sample it reached level 0 (restarting clears both resonators).
  const std::uint64_t saved = now;
  now = at;
  restart(v, v.pending, v.pending_link);
  now = saved;
  pack_voice(lane, p.voice[lane]);
}

void Bank::run_voices(const float* left, const float* right, std::size_t count, bool stereo, double* wet_left,
                      double* wet_right, bool boundary) {
  PackedVoices& p = packed_;
  // Lanes that hold what packing would put there are used as they are: a
  // control block in which no voice changed needs no packing, and one in
  // which steering changed some voices packs only their lanes. Anything else
  // that changes a voice outside the packed run marks them all stale.
  for (std::uint32_t bits = lanes_current_ ? restage_ : 0; bits != 0; bits &= bits - 1) {
    const std::size_t voice = std::size_t(std::countr_zero(bits));
    if (!in_lanes_[voice]) {
      lanes_current_ = false;
      break;
    }
    pack_voice(voice_lane_[voice], voice);
  }
  restage_ = 0;
  if (!lanes_current_) pack(boundary);
  lanes_current_ = true;
  if (p.count == 0) {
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
  const std::size_t vectors = (p.count + lanes - 1) / lanes;
  const std::uint32_t vector_lanes = (1u << lanes) - 1;
  const auto steady = [&](std::size_t v) { return ((p.unsteady_lanes >> (v * lanes)) & vector_lanes) == 0; };
  const auto silent = [&](std::size_t v) { return ((p.sounding_lanes >> (v * lanes)) & vector_lanes) == 0; };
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
  if (r.first) {  // every vector was silent
    for (std::size_t i = 0; i < count; ++i) {
      wet_left[i] = 0.0;
      if (stereo) wet_right[i] = 0.0;
    }
    return;
  }
  unpack(stereo);
  if (avx2_ && stereo) {
    sum_lanes_avx2(p, count, wet_left, wet_right);
    return;
  }
  for (std::size_t c = 0; c < (stereo ? 2u : 1u); ++c) {
    sum_lanes(p, c, count, c == 0 ? wet_left : wet_right);
  }
}

}  // namespace ombrel

#include "ombrel/bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include "free_dsp/contract.hpp"
#include "free_dsp/fft.hpp"

namespace ombrel {

namespace {
constexpr double QUARTER_TONE = 0.029302236643492074;  // 2^(1/24) - 1
constexpr double SELECTION_BONUS = 0.15;               // keeps a playing voice's target ranked
constexpr double STEAL_MARGIN = 0.15;
constexpr double MIN_START_CONFIDENCE = 0.25;
constexpr double FREE_BELOW = 0.004;
constexpr double SNAP_RESPONSE_FLOOR = 0.2;

double tracker_damping(double spacing, double frequency) {
  return std::clamp(0.3 * spacing / frequency, 0.02, 0.25);
}

static_assert(PackedVoices::SAMPLES == Bank::CONTROL_BLOCK && PackedTrackers::SAMPLES == Bank::CONTROL_BLOCK,
              "a packed run spans at most one control block");

// One-pole coefficients for speed 0.8, the construction value.
constexpr double DEFAULT_SPEED_U = 0.2;

// For eight centre frequencies c, the index of the first of the n targets
// whose frequency is strictly nearest to c, if nearer than tau c; n when there
// is none (and for a NaN centre). The comparisons are those of the scalar
// search, made for eight centres side by side in two vectors.
__attribute__((target("avx2"))) void nearest_targets_avx2(const Target* list, std::size_t n, double tau,
                                                          const double* centre, double* found) {
  const __m256d c0 = _mm256_load_pd(centre);
  const __m256d c1 = _mm256_load_pd(centre + 4);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d taus = _mm256_set1_pd(tau);
  __m256d best0 = _mm256_mul_pd(taus, c0);
  __m256d best1 = _mm256_mul_pd(taus, c1);
  __m256d index0 = _mm256_set1_pd(double(n));
  __m256d index1 = index0;
  for (std::size_t i = 0; i < n; ++i) {
    const __m256d f = _mm256_set1_pd(list[i].frequency);
    const __m256d at = _mm256_set1_pd(double(i));
    const __m256d d0 = _mm256_and_pd(_mm256_sub_pd(f, c0), magnitude);
    const __m256d d1 = _mm256_and_pd(_mm256_sub_pd(f, c1), magnitude);
    const __m256d nearer0 = _mm256_cmp_pd(d0, best0, _CMP_LT_OQ);
    const __m256d nearer1 = _mm256_cmp_pd(d1, best1, _CMP_LT_OQ);
    best0 = _mm256_blendv_pd(best0, d0, nearer0);
    best1 = _mm256_blendv_pd(best1, d1, nearer1);
    index0 = _mm256_blendv_pd(index0, at, nearer0);
    index1 = _mm256_blendv_pd(index1, at, nearer1);
  }
  _mm256_store_pd(found, index0);
  _mm256_store_pd(found + 4, index1);
}
// The band-pass responses 1 / sqrt(1 + x^2), x = (g / f - f / g) / width, of
// the four grid lines g for a candidate at f, each operation rounded as the
// scalar formula rounds it (no fused multiply-adds).
__attribute__((target("avx2"))) void snap_responses_avx2(const double* g, double f, double width, double* r) {
  const __m256d lines = _mm256_loadu_pd(g);
  const __m256d fs = _mm256_set1_pd(f);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d x = _mm256_div_pd(_mm256_sub_pd(_mm256_div_pd(lines, fs), _mm256_div_pd(fs, lines)),
                                  _mm256_set1_pd(width));
  _mm256_storeu_pd(r, _mm256_div_pd(one, _mm256_sqrt_pd(_mm256_add_pd(one, _mm256_mul_pd(x, x)))));
}

// The responses of the four lines below `upper` (nearest first) into r[0..3]
// and of the four from `upper` on into r[4..7], as snap_responses_avx2. Lanes
// without a line (at the ends of the grid, lines > 0) repeat the last line
// that walk reaches.
__attribute__((target("avx2"))) void first_snap_responses_avx2(const double* grid, std::size_t lines,
                                                               std::size_t upper, double f, double width,
                                                               double* r) {
  alignas(32) double g[8];
  const double* down = g;
  const double* up = g + 4;
  if (upper >= 4 && upper + 4 <= lines) {
    const __m256d below = _mm256_permute4x64_pd(_mm256_loadu_pd(grid + upper - 4), _MM_SHUFFLE(0, 1, 2, 3));
    _mm256_store_pd(g, below);
    up = grid + upper;
  } else {
    const std::size_t below = std::max<std::size_t>(std::min<std::size_t>(4, upper), 1);
    const std::size_t above = std::max<std::size_t>(std::min<std::size_t>(4, lines - upper), 1);
    for (std::size_t k = 0; k < 4; ++k) {
      g[k] = grid[upper > 0 ? upper - 1 - std::min(k, below - 1) : 0];
      g[4 + k] = grid[upper < lines ? upper + std::min(k, above - 1) : lines - 1];
    }
  }
  snap_responses_avx2(down, f, width, r);
  snap_responses_avx2(up, f, width, r + 4);
}

// The selection sort's scan over whole vectors of four from `from` on: the
// first position of the largest priority greater than `most` (a NaN priority
// is never greater), updating most and best as the scalar scan would. Answers
// where the scalar scan is to go on.
__attribute__((target("avx2"))) std::size_t highest_priority_avx2(const double* priority, std::size_t from,
                                                                  std::size_t end, double& most, std::size_t& best) {
  if (from + 4 > end) return from;
  // Each lane keeps its own first greatest value and position; lanes see
  // ascending positions, so strict comparisons keep the first.
  __m256d value = _mm256_set1_pd(most);
  __m256d position = _mm256_set1_pd(double(best));
  __m256d at = _mm256_setr_pd(double(from), double(from + 1), double(from + 2), double(from + 3));
  const __m256d step = _mm256_set1_pd(4.0);
  std::size_t k = from;
  for (; k + 4 <= end; k += 4) {
    const __m256d p = _mm256_loadu_pd(priority + k);
    const __m256d greater = _mm256_cmp_pd(p, value, _CMP_GT_OQ);
    value = _mm256_blendv_pd(value, p, greater);
    position = _mm256_blendv_pd(position, at, greater);
    at = _mm256_add_pd(at, step);
  }
  alignas(32) double values[4];
  alignas(32) double positions[4];
  _mm256_store_pd(values, value);
  _mm256_store_pd(positions, position);
  // The greatest over the lanes, the lowest position among equals; a lane
  // that never moved holds (most, best), which every other lane beats.
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const std::size_t p = std::size_t(positions[lane]);
    if (values[lane] > most || (values[lane] == most && p < best)) {
      most = values[lane];
      best = p;
    }
  }
  return k;
}

}  // namespace

Bank::Bank(std::size_t peak_capacity, std::size_t longest_grid, double sample_rate)
    : rate(sample_rate),
      release_multiplier(std::exp(std::log(0.001) / (0.15 * sample_rate))),
      handover_rate(1.0 / (0.01 * sample_rate)),
      avx2_(free_dsp::cpu_has_avx2_fma()),
      peak_capacity_(peak_capacity),
      grid_capacity_(longest_grid),
      spacing_(peak_capacity),
      claims_(peak_capacity),
      targets_(longest_grid + 2 * peak_capacity),
      priority_(longest_grid + 2 * peak_capacity),
      order_(longest_grid + 2 * peak_capacity),
      claimed_(longest_grid + 2 * peak_capacity),
      age_(longest_grid + 2 * peak_capacity),
      line_weight_(longest_grid),
      line_log_(longest_grid),
      line_largest_(longest_grid),
      line_dominant_(longest_grid),
      snap_upper_(2 * peak_capacity),
      snap_response_(8 * 2 * peak_capacity),
      line_value_(longest_grid, std::numeric_limits<double>::quiet_NaN()),
      line_ln_(longest_grid),
      line_exp_ln_(longest_grid) {
  const double u = DEFAULT_SPEED_U;
  attack = 1.0 - std::exp(-1.0 / (std::pow(30.0, u) * 0.005 * sample_rate));
  release = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * u) * 0.08 * sample_rate));
  hold = 0.06339572769844454 * sample_rate;
  voices.reserve(VOICES);
  trackers.reserve(VOICES);
  for (std::size_t i = 0; i < VOICES; ++i) {
    voices.emplace_back(sample_rate);
    trackers.emplace_back(sample_rate);
  }
}

void Bank::set_width_cents(double cents) {
  width = 2.0 * std::sinh(cents * std::numbers::ln2 / 2400.0);
  minimum_damping = width / 4.0;
}

void Bank::set_hop(std::size_t hop) {
  const double misses = std::round(0.1 * rate / double(hop));
  const double limited = std::min(misses, double(std::numeric_limits<std::uint32_t>::max()));
  maximum_misses = std::max<std::uint32_t>(1, limited >= 1.0 ? std::uint32_t(limited) : 0);
  glide = 1.0 - std::exp(-32.0 / (double(hop) * 0.5));
}

double Bank::tolerance() const { return std::max(0.5 * width, QUARTER_TONE); }

void Bank::clear() {
  lanes_current_ = false;
  for (Voice& v : voices) {
    v.link = {};
    v.pending_link = {};
    v.left.clear();
    v.right.clear();
    v.level = 0.0;
    v.level_target = 0.0;
    v.weight = 0.0;
    v.misses = 0;
    v.singing = 0;
    v.state = VoiceState::Free;
  }
  for (free_dsp::PartialTracker& t : trackers) t.active = 0;
  trackers_current_ = false;
  lanes_ = 0;
  in_lanes_.fill(0);
  candidate_count_ = target_begin_ = target_count_ = 0;
  selected_count_ = 0;
  previous_count_ = 0;
  peak_count_ = 0;
  now = 0;
}

void Bank::split_channels() {
  lanes_current_ = false;  // the lanes take the new states at the next run
  for (Voice& v : voices) {
    if (v.state != VoiceState::Free) v.right = v.left;
  }
}

void Bank::join_channels() {
  lanes_current_ = false;
  for (Voice& v : voices) {
    if (v.state == VoiceState::Free) continue;
    v.left.ic1 = 0.5 * (v.left.ic1 + v.right.ic1);
    v.left.ic2 = 0.5 * (v.left.ic2 + v.right.ic2);
  }
}

bool Bank::resting() const {
  if (candidate_count_ != 0 || target_count_ != 0 || selected_count_ != 0 || previous_count_ != 0) return false;
  for (const Voice& v : voices) {
    if (v.state != VoiceState::Free) return false;
  }
  for (const free_dsp::PartialTracker& t : trackers) {
    if (t.active) return false;
  }
  return true;
}

void Bank::frame(std::span<const free_dsp::Peak> peaks, std::span<const double> grid) {
  lanes_current_ = false;
  trackers_current_ = false;  // trackers start, snap and release here
  peaks = peaks.first(std::min(peaks.size(), peak_capacity_));
  grid = grid.first(std::min(grid.size(), grid_capacity_));
  peak_count_ = peaks.size();

  for (std::size_t i = 0; i < peaks.size(); ++i) {
    double d = double(peaks[i].frequency);
    if (peaks.size() > 1) {
      const double f = peaks[i].frequency;
      const double below = i > 0 ? f - double(peaks[i - 1].frequency) : std::numeric_limits<double>::infinity();
      const double above =
          i + 1 < peaks.size() ? double(peaks[i + 1].frequency) - f : std::numeric_limits<double>::infinity();
      d = std::min(below, above);
    }
    spacing_[i] = d;
    claims_[i] = {};
  }

  add_candidates(peaks);
  if (focus >= 1.0) {
    merge_candidates();
  } else {
    snap_candidates(grid);
  }
  select();
  upkeep_trackers(peaks);
  age_selection();
  match_voices(peaks);
  start_voices(peaks);
  release_trackers();
  previous_count_ = selected_count_;
  for (std::size_t j = 0; j < selected_count_; ++j) {
    previous_frequency_[j] = selected(j).frequency;
    previous_age_[j] = selected_age(j);
  }
}

void Bank::add_candidates(std::span<const free_dsp::Peak> peaks) {
  // Both boosts walk the ascending peaks; merging the two ascending sequences
  // keeps the candidates ascending (A first on equal frequency), which the
  // merge step relies on.
  std::size_t count = 0;
  const auto add = [&](std::size_t index, double ratio, double amount) {
    const free_dsp::Peak& p = peaks[index];
    const double f = double(p.frequency) * ratio;
    if (amount <= 0.0) return;
    double g = 1.0;
    if (f >= 0.42 * rate) return;
    if (f > 0.25 * rate) {
      g = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - 0.25 * rate) / (0.17 * rate));
      if (g <= 0.0) return;
    }
    // With no tilt (tone 0, the default) the power is 10^0 = 1 for every
    // positive finite ratio; only 0, infinity and NaN, whose logarithm times 0
    // is NaN, need the formula.
    const double relative = f / 1000.0;
    const double tilt = tone == 0.0 && relative > 0.0 && relative < std::numeric_limits<double>::infinity()
                            ? 1.0
                            : std::pow(10.0, std::log2(relative) * tone / 20.0);
    const double weight = g * std::min(amount * double(p.confidence) * tilt, 1.0);
    if (!(weight > 0.001)) return;
    targets_[count++] = Target{f, weight, double(p.amplitude), f, f, index, double(p.confidence), ratio};
  };
  std::size_t a = 0, b = 0;
  while (a < peaks.size() || b < peaks.size()) {
    const bool take_a = b >= peaks.size() ||
                        (a < peaks.size() && double(peaks[a].frequency) * ratio_a <= double(peaks[b].frequency) * ratio_b);
    if (take_a) {
      add(a++, ratio_a, amount_a);
    } else {
      add(b++, ratio_b, amount_b);
    }
  }
  candidate_count_ = count;
}

void Bank::merge_candidates() {
  const double tau = tolerance();
  std::size_t count = 0;
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const Target c = targets_[i];
    if (count > 0) {
      Target& prev = targets_[count - 1];
      if (c.frequency - prev.frequency < tau * prev.frequency) {
        const double f = (prev.frequency * prev.weight + c.frequency * c.weight) / (prev.weight + c.weight);
        if (c.weight > prev.weight) {
          prev.peak_index = c.peak_index;
          prev.ratio = c.ratio;
        }
        prev.frequency = prev.grid_frequency = prev.source_frequency = f;
        prev.amplitude = std::max(prev.amplitude, c.amplitude);
        prev.confidence = std::max(prev.confidence, c.confidence);
        prev.weight = std::max(prev.weight, c.weight);
        continue;
      }
    }
    targets_[count++] = c;
  }
  target_begin_ = 0;
  target_count_ = count;
}

void Bank::snap_candidates(std::span<const double> grid) {
  const std::size_t lines = grid.size();
  std::fill_n(line_weight_.begin(), lines, 0.0);
  std::fill_n(line_log_.begin(), lines, 0.0);
  std::fill_n(line_largest_.begin(), lines, 0.0);
  // Where each candidate's walks start and, in vectors, the responses of the
  // first four lines each way, for all candidates before any is added in:
  // the divisions of one candidate need not wait for the last one's sums.
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const double f = targets_[i].frequency;
    const std::size_t upper = std::size_t(std::lower_bound(grid.begin(), grid.end(), f) - grid.begin());
    snap_upper_[i] = upper;
    if (avx2_ && lines > 0) first_snap_responses_avx2(grid.data(), lines, upper, f, width, snap_response_.data() + 8 * i);
  }
  for (std::size_t i = 0; i < candidate_count_; ++i) {
    const Target& c = targets_[i];
    const double f = c.frequency;
    const double log_f = std::log(f);
    // Adds the line's share of the candidate unless its response r is under
    // the floor, which ends the walk in that direction.
    const auto take = [&](std::size_t line, double r) {
      if (r < SNAP_RESPONSE_FLOOR) return false;
      const double contribution = r * c.weight;
      line_weight_[line] += contribution;
      line_log_[line] += contribution * log_f;
      if (contribution > line_largest_[line]) {
        line_largest_[line] = contribution;
        line_dominant_[line] = i;
      }
      return true;
    };
    const std::size_t upper = snap_upper_[i];
    if (avx2_) {
      // Four lines' responses at a time, in walking order; those past the
      // line that ends the walk are computed and left unused. The first group
      // each way comes from the pass above.
      alignas(32) double g4[4];
      alignas(32) double r4[4];
      const double* first = snap_response_.data() + 8 * i;
      for (std::size_t line = upper, group = 0; line > 0; ++group) {
        const std::size_t n = std::min<std::size_t>(4, line);
        const double* r = first;
        if (group > 0) {
          for (std::size_t k = 0; k < 4; ++k) g4[k] = grid[line - 1 - std::min(k, n - 1)];
          snap_responses_avx2(g4, f, width, r4);
          r = r4;
        }
        std::size_t k = 0;
        while (k < n && take(line - 1 - k, r[k])) ++k;
        if (k < n) break;
        line -= n;
      }
      for (std::size_t line = upper, group = 0; line < lines; line += 4, ++group) {
        const std::size_t n = std::min<std::size_t>(4, lines - line);
        const double* r = first + 4;
        if (group > 0) {
          for (std::size_t k = 0; k < 4; ++k) g4[k] = grid[line + std::min(k, n - 1)];
          snap_responses_avx2(g4, f, width, r4);
          r = r4;
        }
        std::size_t k = 0;
        while (k < n && take(line + k, r[k])) ++k;
        if (k < n) break;
      }
      continue;
    }
    const auto response = [&](std::size_t line) {
      const double g = grid[line];
      const double x = (g / f - f / g) / width;
      return 1.0 / std::sqrt(1.0 + x * x);
    };
    for (std::size_t line = upper; line > 0;) {
      --line;
      if (!take(line, response(line))) break;
    }
    for (std::size_t line = upper; line < lines; ++line) {
      if (!take(line, response(line))) break;
    }
  }
  target_begin_ = candidate_count_;
  std::size_t count = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    const double w = line_weight_[line];
    if (!(w > 0.001)) continue;
    const double mean_log = line_log_[line] / w;
    if (!(line_value_[line] == grid[line])) {
      line_value_[line] = grid[line];
      line_ln_[line] = std::log(grid[line]);
      line_exp_ln_[line] = std::exp(line_ln_[line]);
    }
    const double log_g = line_ln_[line];
    // An exponent left at log_g (always so at focus 0, the mean log being
    // finite) takes the stored exp(log_g).
    const double pulled = log_g + (mean_log - log_g) * focus;
    // The candidates stay below target_begin_ while the targets are written.
    const Target& d = targets_[line_dominant_[line]];
    targets_[target_begin_ + count++] = Target{pulled == log_g ? line_exp_ln_[line] : std::exp(pulled),
                                               std::min(w, 1.0),
                                               d.amplitude,
                                               grid[line],
                                               std::exp(mean_log),
                                               d.peak_index,
                                               d.confidence,
                                               d.ratio};
  }
  target_count_ = count;
}

void Bank::select() {
  const double tau = tolerance();
  const std::span<const Target> list = targets();
  for (std::size_t i = 0; i < list.size(); ++i) {
    priority_[i] = list[i].weight + 1e-4 * std::min(list[i].amplitude, 1.0);
    order_[i] = std::uint32_t(i);
  }
  if (avx2_) {
    // Eight playing voices at a time, each target read once per eight; the
    // bonuses are added in voice order as below.
    alignas(32) double centre[8];
    alignas(32) double found[8];
    std::size_t lanes = 0;
    const auto flush = [&] {
      for (std::size_t j = lanes; j < 8; ++j) centre[j] = std::numeric_limits<double>::quiet_NaN();
      nearest_targets_avx2(list.data(), list.size(), tau, centre, found);
      for (std::size_t j = 0; j < lanes; ++j) {
        if (found[j] < double(list.size())) priority_[std::size_t(found[j])] += SELECTION_BONUS;
      }
      lanes = 0;
    };
    for (const Voice& v : voices) {
      if (v.state != VoiceState::Playing) continue;
      centre[lanes++] = v.target_frequency;
      if (lanes == 8) flush();
    }
    if (lanes > 0) flush();
  } else {
    for (const Voice& v : voices) {
      if (v.state != VoiceState::Playing) continue;
      double best = tau * v.target_frequency;
      std::size_t found = list.size();
      for (std::size_t i = 0; i < list.size(); ++i) {
        const double d = std::abs(list[i].frequency - v.target_frequency);
        if (d < best) {
          best = d;
          found = i;
        }
      }
      if (found < list.size()) priority_[found] += SELECTION_BONUS;
    }
  }
  selected_count_ = std::min(list.size(), MAX_SELECTED);
  // Priorities move with their entries (priority_[k] is that of order_[k]; the
  // order starts as the identity), which spares the indirection in the scans.
  double* const priority = priority_.data();
  for (std::size_t j = 0; j < selected_count_; ++j) {
    std::size_t best = j;
    double most = priority[j];
    std::size_t k = j + 1;
    // Nothing is greater than a NaN: the scan would keep j.
    if (avx2_ && most == most) k = highest_priority_avx2(priority, k, list.size(), most, best);
    for (; k < list.size(); ++k) {
      if (priority[k] > most) {
        most = priority[k];
        best = k;
      }
    }
    std::swap(order_[j], order_[best]);
    std::swap(priority[j], priority[best]);
    // Claims and ages are kept for the selected targets only: nothing reads
    // those of the others. Every selected age is set by age_selection().
    claimed_[order_[j]] = 0;
  }
}

void Bank::upkeep_trackers(std::span<const free_dsp::Peak> peaks) {
  const double tau = tolerance();
  for (std::uint32_t t = 0; t < trackers.size(); ++t) {
    free_dsp::PartialTracker& tracker = trackers[t];
    if (!tracker.active) continue;
    const double start = tracker.start_frequency;
    double best = tau * start;
    std::size_t found = peaks.size();
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      if (claims_[i].linked) continue;
      const double d = std::abs(double(peaks[i].frequency) - start);
      if (d < best) {
        best = d;
        found = i;
      }
    }
    if (found == peaks.size()) continue;
    claims_[found] = {1, t};
    const double p = peaks[found].frequency;
    tracker.start_frequency = p;
    tracker.resonator.set_damping(tracker_damping(spacing_[found], p));
    const double off = std::abs(p - tracker.followed);
    if (off > 0.5 * spacing_[found] || (off > tau * p && !tracker.loud)) tracker.snap(p);
  }
}

void Bank::age_selection() {
  for (std::size_t j = 0; j < selected_count_; ++j) {
    const double f = selected(j).frequency;
    double best = 0.5 * width * f;
    std::uint32_t age = 1;
    for (std::size_t k = 0; k < previous_count_; ++k) {
      const double d = std::abs(previous_frequency_[k] - f);
      if (d < best) {
        best = d;
        age = previous_age_[k] + 1;
      }
    }
    age_[order_[j]] = age;
  }
}

void Bank::match_voices(std::span<const free_dsp::Peak> peaks) {
  const double tau = tolerance();
  // The selected frequencies side by side; a claimed one becomes NaN, whose
  // distance is never nearer, which is what skipping it does.
  std::array<double, MAX_SELECTED> open;
  for (std::size_t j = 0; j < selected_count_; ++j) {
    open[j] = claimed_[order_[j]] ? std::numeric_limits<double>::quiet_NaN() : selected(j).frequency;
  }
  for (Voice& v : voices) {
    if (v.state != VoiceState::Playing) continue;
    double best = tau * v.target_frequency;
    std::size_t found = selected_count_;
    for (std::size_t j = 0; j < selected_count_; ++j) {
      const double d = std::abs(open[j] - v.target_frequency);
      if (d < best) {
        best = d;
        found = j;
      }
    }
    if (found == selected_count_) {
      if (v.misses < maximum_misses) {
        v.misses += 1;
        v.level_target = 0.0;
      } else {
        v.state = VoiceState::Releasing;
      }
      v.weight = 0.0;
      continue;
    }
    claimed_[order_[found]] = 1;
    open[found] = std::numeric_limits<double>::quiet_NaN();
    const Target& t = selected(found);
    v.target_frequency = t.frequency;
    v.misses = 0;
    v.level_target = 4.0 * t.weight;
    v.weight = t.weight;
    v.amplitude = t.amplitude;
    const bool keeps_tracker =
        v.link.linked && trackers[v.link.index].active &&
        std::abs(v.ratio * trackers[v.link.index].followed - t.source_frequency) < tau * t.source_frequency;
    if (keeps_tracker) {
      v.grid_frequency = t.grid_frequency;
      continue;
    }
    if (const std::optional<std::uint32_t> tracker = tracker_for(t.peak_index, peaks)) {
      v.link = {1, *tracker};
      v.ratio = t.ratio;
      v.grid_frequency = t.grid_frequency;
    }
  }
}

void Bank::start_voices(std::span<const free_dsp::Peak> peaks) {
  for (std::size_t j = 0; j < selected_count_; ++j) {
    if (claimed_[order_[j]]) continue;
    if (selected_age(j) < minimum_age) continue;
    const Target& t = selected(j);
    if (!(t.confidence >= MIN_START_CONFIDENCE)) continue;
    std::size_t sounding = 0;
    for (const Voice& v : voices) {
      sounding += v.state == VoiceState::Playing || v.state == VoiceState::HandingOver;
    }
    if (sounding >= MAX_SELECTED) {
      Voice* victim = nullptr;
      for (Voice& v : voices) {
        if (v.state != VoiceState::Playing || now < v.hold_until) continue;
        if (!victim || v.weight < victim->weight) victim = &v;
      }
      if (victim && t.weight > victim->weight + STEAL_MARGIN) hand_over(*victim, t, peaks);
      continue;
    }
    Voice* free_voice = nullptr;
    for (Voice& v : voices) {
      if (v.state == VoiceState::Free) {
        free_voice = &v;
        break;
      }
    }
    if (free_voice) {
      start(std::size_t(free_voice - voices.data()), t, tracker_for(t.peak_index, peaks));
      continue;
    }
    Voice* quietest = nullptr;
    for (Voice& v : voices) {
      if (v.state != VoiceState::Releasing) continue;
      if (!quietest || v.level < quietest->level) quietest = &v;
    }
    if (quietest) hand_over(*quietest, t, peaks);
  }
}

void Bank::hand_over(Voice& voice, const Target& target, std::span<const free_dsp::Peak> peaks) {
  voice.pending = target;
  const std::optional<std::uint32_t> tracker = tracker_for(target.peak_index, peaks);
  voice.pending_link = tracker ? TrackerLink{1, *tracker} : TrackerLink{};
  voice.handover_step = std::max(voice.level, 1e-6) * handover_rate;
  voice.weight = target.weight;
  voice.state = VoiceState::HandingOver;
}

void Bank::release_trackers() {
  std::array<std::uint8_t, VOICES> used{};
  for (const Voice& v : voices) {
    if (v.state == VoiceState::Free) continue;
    if (v.link.linked) used[v.link.index] = 1;
    // A voice handing over takes its pending tracker when the handover ends;
    // releasing that tracker now would let another voice restart it on a
    // different peak in the meantime.
    if (v.state == VoiceState::HandingOver && v.pending_link.linked) used[v.pending_link.index] = 1;
  }
  for (std::size_t t = 0; t < trackers.size(); ++t) {
    if (!used[t]) trackers[t].active = 0;
  }
}

std::optional<std::uint32_t> Bank::tracker_for(std::size_t peak_index, std::span<const free_dsp::Peak> peaks) {
  if (focus <= 0.0 || peak_index >= peaks.size() || peak_index >= peak_count_) return std::nullopt;
  if (claims_[peak_index].linked) return claims_[peak_index].index;
  for (std::uint32_t t = 0; t < trackers.size(); ++t) {
    if (trackers[t].active) continue;
    trackers_current_ = false;
    const double f = peaks[peak_index].frequency;
    trackers[t].start(f, tracker_damping(spacing_[peak_index], f));
    claims_[peak_index] = {1, t};
    return t;
  }
  return std::nullopt;
}

void Bank::restart(Voice& v, const Target& target, TrackerLink link) {
  lanes_current_ = false;
  v.link = link;
  v.ratio = target.ratio;
  v.grid_frequency = target.grid_frequency;
  v.frequency = v.target_frequency = target.frequency;
  v.misses = 0;
  for (free_dsp::Resonator* r : {&v.left, &v.right}) {
    r->clear();
    r->set_frequency(target.frequency);
    r->set_damping(width);
  }
  v.level = 0.0;
  v.level_target = 4.0 * target.weight;
  v.level_rate = v.level < v.level_target ? attack : release;
  v.weight = target.weight;
  v.amplitude = target.amplitude;
  v.hold_until = now + std::uint64_t(hold);
  v.singing = 0;
  v.state = VoiceState::Playing;
}

void Bank::start(std::size_t voice, const Target& target, std::optional<std::uint32_t> tracker) {
  restart(voices[voice], target, tracker ? TrackerLink{1, *tracker} : TrackerLink{});
}

void Bank::control(std::size_t index, std::size_t channels) {
  if (!reference_) {
    steer(index, channels);
    return;
  }
  Voice& v = voices[index];
  double k = width;
  if (v.state == VoiceState::Playing) {
    const free_dsp::PartialTracker* t = v.link.linked ? &trackers[v.link.index] : nullptr;
    double next = v.frequency;
    bool retune = false;
    if (t && t->active && t->crossing_count >= 6 && t->loud) {
      const double followed = t->followed;
      const double scale = std::max(1.0, followed / 880.0);
      if (t->jitter < 300000.0 * scale * scale) {
        const double tf = followed * v.ratio;
        const double base = focus < 1.0 ? v.grid_frequency : tf;
        // The logarithmic interpolation from base to tf by focus; at its ends
        // (full focus makes base tf) it is exactly base or tf, which spares
        // the logarithms and the exponential.
        double desired = base;
        if (base != tf && focus >= 1.0) {
          desired = tf;
        } else if (base != tf && focus > 0.0) {
          const double log_base = std::log(base);
          desired = std::exp(log_base + (std::log(tf) - log_base) * focus);
        }
        next = v.frequency * std::exp(std::clamp(0.3 * std::log(desired / v.frequency), -glide_limit, glide_limit));
        retune = true;
      }
    }
    if (!retune && focus > 0.0 && v.frequency != v.target_frequency) {
      next = v.frequency *
             std::exp(std::clamp(glide * std::log(v.target_frequency / v.frequency), -glide_limit, glide_limit));
      retune = true;
    }
    if (retune) {
      v.frequency = next;
      v.left.set_frequency(next);
      v.right.tune_as(v.left);  // both channels run at the bank's rate
    }
    const double s = resonance * v.weight;
    if (s >= 1.0) {
      const double o = 0.25 * v.amplitude / width;
      free_dsp::Resonator* const rs[2] = {&v.left, &v.right};
      for (std::size_t c = 0; c < std::min<std::size_t>(channels, 2); ++c) {
        free_dsp::Resonator& r = *rs[c];
        if (r.amplitude() < 1e-6 * o) r.ic2 += std::sqrt(r.g * r.g + 1.0) * 0.001 * o;
        r.set_damping(r.holding_damping(CONTROL_BLOCK, o, 0.05, v.frequency, width));
      }
      v.singing = 1;
      return;
    }
    k = std::isnan(minimum_damping) ? width * (1.0 - s) : std::max(width * (1.0 - s), minimum_damping);
  }
  v.left.set_damping(k);
  v.right.set_damping(k);
  v.singing = 0;
}

namespace {
// to takes from's tuning and damping with its coefficients.
void copy_tuning(free_dsp::Resonator& to, const free_dsp::Resonator& from) {
  to.frequency = from.frequency;
  to.g = from.g;
  to.k = from.k;
  to.a1 = from.a1;
  to.a2 = from.a2;
  to.a3 = from.a3;
}

}  // namespace

// control() as the fast paths run it, for every voice that is not free (or
// only voice `only`): the same steering, with the glides and the tunings'
// tangents of all retuned voices side by side (glide_and_tune), then the
// damping or singing law and the coefficients of all playing voices side by
// side (hold_and_damp).
void Bank::steer_all(std::size_t channels, std::size_t only) {
  PackedSteering& p = steering_;
  // The voices steered, a bit each in voice order.
  std::uint32_t steered = 0;
  if (only == VOICES) {
#pragma GCC unroll 24
    for (std::size_t i = 0; i < VOICES; ++i) steered |= std::uint32_t(voices[i].state != VoiceState::Free) << i;
  } else if (only < VOICES && voices[only].state != VoiceState::Free) {
    steered = 1u << only;
  }
  p.count = 0;
  // A voice glides only towards an active tracker's partial or, with some
  // focus, towards its target.
  // Where the tracker lanes are current they hold exactly the active trackers.
  bool may_glide = focus > 0.0 || (trackers_current_ && packed_trackers_.count != 0);
  for (std::size_t t = 0; t < VOICES && !may_glide && !trackers_current_; ++t) may_glide = trackers[t].active != 0;
  for (std::uint32_t bits = may_glide ? steered : 0; bits != 0; bits &= bits - 1) {
    plan_steer(std::size_t(std::countr_zero(bits)));
  }
  if (p.count != 0) glide_and_tune();
  std::size_t lane = 0;
  PackedDamping& d = damping_;
  d.count = 0;
  for (std::uint32_t bits = steered; bits != 0; bits &= bits - 1) {
    const std::size_t i = std::size_t(std::countr_zero(bits));
    Voice& v = voices[i];
    const double level_rate = v.level < v.level_target ? attack : release;
    if (level_rate != v.level_rate) {
      v.level_rate = level_rate;
      restage_ |= 1u << i;
    }
    const bool retuned = lane < p.count && p.voice[lane] == i;
    if (retuned) {  // a playing voice: its coefficients are computed below
      v.frequency = p.next[lane];
      v.left.frequency = v.right.frequency = p.frequency[lane];
      v.left.g = v.right.g = p.g[lane];
      ++lane;
    }
    const double strength = resonance * v.weight;
    if (v.state == VoiceState::Playing && !retuned && strength < 1.0) {
      // A damped voice whose tuning and damping stay keeps its coefficients.
      const double base = width * (1.0 - strength);
      const double k = minimum_damping != minimum_damping ? base : std::max(base, minimum_damping);
      if (v.left.k == k && v.right.k == k) {
        v.singing = 0;
        continue;
      }
    }
    if (v.state != VoiceState::Playing) {
      // Coefficients follow from g and k alone; g does not move here.
      if (v.left.k != width || v.right.k != width) {
        restage_ |= 1u << i;
        v.left.set_damping(width);
        copy_tuning(v.right, v.left);
      }
      v.singing = 0;
      continue;
    }
    const std::size_t at = d.count++;
    d.voice[at] = std::uint8_t(i);
    d.g[at] = v.left.g;
    d.frequency[at] = v.left.frequency;
    d.voice_frequency[at] = v.frequency;
    d.amplitude[at] = v.amplitude;
    d.strength[at] = strength;
    d.ic1[0][at] = v.left.ic1;
    d.ic2[0][at] = v.left.ic2;
    d.ic1[1][at] = v.right.ic1;
    d.ic2[1][at] = v.right.ic2;
    d.k[1][at] = v.right.k;
  }
  if (d.count != 0) hold_and_damp(channels);
  PackedVoices& lanes = packed_;
  for (std::size_t at = 0; at < d.count; ++at) {
    const std::size_t i = d.voice[at];
    Voice& v = voices[i];
    const bool singing = d.singing[at] != 0;
    // The holding law's clamp, as Resonator::holding_damping checks it.
    if (singing && !(-d.limit[at] <= width)) free_dsp::ordered_clamp(0.0, -d.limit[at], width);
    free_dsp::Resonator* const rs[2] = {&v.left, &v.right};
    for (std::size_t c = 0; c < 2; ++c) {
      free_dsp::Resonator& r = *rs[c];
      r.ic2 = d.ic2[c][at];
      r.k = d.k[c][at];
      r.a1 = d.a1[c][at];
      r.a2 = d.a2[c][at];
      r.a3 = d.a3[c][at];
    }
    v.singing = singing ? 1 : 0;
    // The voice's new coefficients and kicked states go straight into its
    // lane where the lanes are otherwise current (they hold its states as
    // the voice does); else the lane is packed again before the run.
    if (!lanes_current_ || !in_lanes_[i]) {
      restage_ |= 1u << i;
      continue;
    }
    const std::size_t own = voice_lane_[i];
    for (std::size_t c = 0; c < 2; ++c) {
      lanes.a1[c][own] = d.a1[c][at];
      lanes.a2[c][own] = d.a2[c][at];
      lanes.a3[c][own] = d.a3[c][at];
      lanes.ic2[c][own] = d.ic2[c][at];
    }
  }
}

void Bank::steer(std::size_t index, std::size_t channels) { steer_all(channels, index); }

// Decides whether a playing voice glides this control block and, if so, adds a
// steering lane for it: from its frequency towards the tracked partial (or the
// blend of it and the grid line by focus) at rate 0.3, or towards its target
// at the glide rate. A glide the short forms of glide_and_tune cannot take is
// computed here with the C library and passed on as a ratio of 1.
void Bank::plan_steer(std::size_t index) {
  const Voice& v = voices[index];
  if (v.state != VoiceState::Playing) return;
  const free_dsp::PartialTracker* t = v.link.linked ? &trackers[v.link.index] : nullptr;
  double to = 0.0;
  double c = 0.0;
  bool retune = false;
  if (t && t->active && t->crossing_count >= 6 && t->loud) {
    const double followed = t->followed;
    const double scale = followed > 880.0 ? followed / 880.0 : 1.0;
    if (t->jitter < 300000.0 * scale * scale) {
      const double tf = followed * v.ratio;
      const double base = focus < 1.0 ? v.grid_frequency : tf;
      // The logarithmic interpolation from base to tf by focus; at its ends
      // it is exactly base or tf.
      to = base;
      if (base != tf && focus >= 1.0) {
        to = tf;
      } else if (base != tf && focus > 0.0) {
        const double log_base = std::log(base);
        to = std::exp(log_base + (std::log(tf) - log_base) * focus);
      }
      c = 0.3;
      retune = true;
    }
  }
  if (!retune && focus > 0.0 && v.frequency != v.target_frequency) {
    to = v.target_frequency;
    c = glide;
    retune = true;
  }
  if (!retune) return;
  PackedSteering& p = steering_;
  const std::size_t lane = p.count++;
  p.voice[lane] = std::uint8_t(index);
  p.glide[lane] = c;
  p.from[lane] = v.frequency;
  p.to[lane] = to;
  if (!short_glide(c)) {
    const double next = v.frequency * std::exp(std::clamp(c * std::log(to / v.frequency), -glide_limit, glide_limit));
    p.from[lane] = p.to[lane] = next;
  }
}


void Bank::step(double left, double right, bool stereo, double& wet_left, double& wet_right) {
  lanes_current_ = false;
  const bool boundary = now % CONTROL_BLOCK == 0;
  const std::size_t channels = stereo ? 2 : 1;
  for (std::size_t i = 0; i < VOICES; ++i) {
    Voice& v = voices[i];
    if (v.state == VoiceState::Free) continue;
    if (boundary) control(i, channels);
    const double band_left = v.left.step(left).band;
    const double band_right = stereo ? v.right.step(right).band : 0.0;
    switch (v.state) {
      case VoiceState::Playing:
        v.level += (v.level_target - v.level) * (v.level < v.level_target ? attack : release);
        break;
      case VoiceState::Releasing:
        v.level *= release_multiplier;
        if (v.level < FREE_BELOW) {
          v.level = 0.0;
          v.singing = 0;
          v.state = VoiceState::Free;
          v.left.clear();
          v.right.clear();
        }
        break;
      case VoiceState::HandingOver:
        v.level = std::max(v.level - v.handover_step, 0.0);
        if (v.level == 0.0) restart(v, v.pending, v.pending_link);
        break;
      case VoiceState::Free:
        break;
    }
    const double gain = v.level * width;
    wet_left += band_left * gain;
    if (stereo) wet_right += band_right * gain;
  }
}

namespace {

// Four lanes on AVX2; two (SSE2, native on every x86-64) on the fallback path.
// The vectors are padded to multiples of four lanes, so both widths divide them.
using Lanes4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));
using Lanes2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));
constexpr std::size_t WIDTH = 4;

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

template <class V>
[[gnu::always_inline]] inline void load(V& v, const void* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(void* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

template <class M>
[[gnu::always_inline]] inline unsigned lane_bits(const M& mask) {
  unsigned bits = 0;
  for (std::size_t l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) bits |= mask[l] != 0 ? 1u << l : 0u;
  return bits;
}

// Whether any lane of a mask is set: one sign-bit gather (SSE2) on the OR of
// its halves, cheap enough to test after every sample.
[[gnu::always_inline]] inline bool any_lane(const Mask2& mask) {
  return __builtin_ia32_movmskpd(reinterpret_cast<Lanes2>(mask)) != 0;
}
[[gnu::always_inline]] inline bool any_lane(const Mask4& mask) {
  return any_lane(Mask2{mask[0], mask[1]} | Mask2{mask[2], mask[3]});
}

// Correctly rounded square roots, as std::sqrt gives them lane by lane, in
// two-lane instructions that need nothing beyond SSE2.
// (Taken by reference: a 32-byte vector passed by value would change the ABI
// of code built without AVX.)
[[gnu::always_inline]] inline void square_root(Lanes2& v) { v = __builtin_ia32_sqrtpd(v); }
__attribute__((target("avx2"))) inline void square_root(Lanes4& v) { v = __builtin_ia32_sqrtpd256(v); }

// out = a * b + c and out = a * b - c, fused where the path has fused
// multiply-adds (AVX2 processors with FMA), else in two roundings. The
// four-lane forms are inlined into the AVX2 entry points, which flatten their
// callees. (Results go out by reference: a 32-byte vector returned by value
// would change the ABI of code built without AVX.)
[[gnu::always_inline]] inline void fused_add(Lanes2& out, const Lanes2& a, const Lanes2& b, const Lanes2& c) {
  out = a * b + c;
}
[[gnu::always_inline]] inline void fused_sub(Lanes2& out, const Lanes2& a, const Lanes2& b, const Lanes2& c) {
  out = a * b - c;
}
__attribute__((target("avx2,fma"))) inline void fused_add(Lanes4& out, const Lanes4& a, const Lanes4& b,
                                                          const Lanes4& c) {
  out = __builtin_ia32_vfmaddpd256(a, b, c);
}
__attribute__((target("avx2,fma"))) inline void fused_sub(Lanes4& out, const Lanes4& a, const Lanes4& b,
                                                          const Lanes4& c) {
  out = __builtin_ia32_vfmsubpd256(a, b, c);
}

// G vectors treated as one: every operation is applied to each in turn, so
// that the G independent chains of a long computation (series, divisions,
// square roots) overlap in the processor instead of waiting on each other.
template <class M, std::size_t G>
struct WideMask {
  M m[G];
};

template <class V, std::size_t G>
struct Wide {
  V v[G];
};

#define OMBREL_WIDE_OPERATOR(op)                                                                  \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(const Wide<V, G>& a, const Wide<V, G>& b) { \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a.v[g] op b.v[g];                              \
    return out;                                                                                   \
  }                                                                                               \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(const Wide<V, G>& a, double b) {           \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a.v[g] op b;                                   \
    return out;                                                                                   \
  }                                                                                               \
  template <class V, std::size_t G>                                                               \
  [[gnu::always_inline]] inline Wide<V, G> operator op(double a, const Wide<V, G>& b) {           \
    Wide<V, G> out;                                                                               \
    for (std::size_t g = 0; g < G; ++g) out.v[g] = a op b.v[g];                                   \
    return out;                                                                                   \
  }
OMBREL_WIDE_OPERATOR(+)
OMBREL_WIDE_OPERATOR(-)
OMBREL_WIDE_OPERATOR(*)
OMBREL_WIDE_OPERATOR(/)
#undef OMBREL_WIDE_OPERATOR

#define OMBREL_WIDE_COMPARISON(op)                                                                   \
  template <class V, std::size_t G>                                                                  \
  [[gnu::always_inline]] inline auto operator op(const Wide<V, G>& a, const Wide<V, G>& b) {         \
    WideMask<decltype(a.v[0] op b.v[0]), G> out;                                                     \
    for (std::size_t g = 0; g < G; ++g) out.m[g] = a.v[g] op b.v[g];                                 \
    return out;                                                                                      \
  }                                                                                                  \
  template <class V, std::size_t G>                                                                  \
  [[gnu::always_inline]] inline auto operator op(const Wide<V, G>& a, double b) {                    \
    WideMask<decltype(a.v[0] op b), G> out;                                                          \
    for (std::size_t g = 0; g < G; ++g) out.m[g] = a.v[g] op b;                                      \
    return out;                                                                                      \
  }
OMBREL_WIDE_COMPARISON(<)
OMBREL_WIDE_COMPARISON(<=)
OMBREL_WIDE_COMPARISON(>)
OMBREL_WIDE_COMPARISON(>=)
OMBREL_WIDE_COMPARISON(!=)
#undef OMBREL_WIDE_COMPARISON

template <class M, std::size_t G>
[[gnu::always_inline]] inline WideMask<M, G> operator|(const WideMask<M, G>& a, const WideMask<M, G>& b) {
  WideMask<M, G> out;
  for (std::size_t g = 0; g < G; ++g) out.m[g] = a.m[g] | b.m[g];
  return out;
}

// m ? a : b, lane by lane.
template <class M, class V, std::size_t G>
[[gnu::always_inline]] inline Wide<V, G> select(const WideMask<M, G>& m, const Wide<V, G>& a, const Wide<V, G>& b) {
  Wide<V, G> out;
  for (std::size_t g = 0; g < G; ++g) out.v[g] = m.m[g] ? a.v[g] : b.v[g];
  return out;
}

template <class V, std::size_t G>
[[gnu::always_inline]] inline void load(Wide<V, G>& w, const double* p) {
  for (std::size_t g = 0; g < G; ++g) load(w.v[g], p + g * (sizeof(V) / sizeof(double)));
}
template <class V, std::size_t G>
[[gnu::always_inline]] inline void store(double* p, const Wide<V, G>& w) {
  for (std::size_t g = 0; g < G; ++g) store(p + g * (sizeof(V) / sizeof(double)), w.v[g]);
}
template <class M, std::size_t G>
[[gnu::always_inline]] inline void store(std::int64_t* p, const WideMask<M, G>& w) {
  for (std::size_t g = 0; g < G; ++g) store(p + g * (sizeof(M) / sizeof(std::int64_t)), w.m[g]);
}
template <class V, std::size_t G>
[[gnu::always_inline]] inline void square_root(Wide<V, G>& w) {
  for (std::size_t g = 0; g < G; ++g) square_root(w.v[g]);
}

// The steering kernels run three vectors at once: every lane of the 12 voices
// that can sound on the four-lane path.
constexpr std::size_t STEER_GROUPS = 3;
constexpr std::size_t STEER_LANES = STEER_GROUPS * WIDTH;
static_assert(PackedSteering::LANES % STEER_LANES == 0 && PackedDamping::LANES % STEER_LANES == 0);
using Steer4 = Wide<Lanes4, STEER_GROUPS>;
using Steer2 = Wide<Lanes2, STEER_GROUPS>;

// The tunings of the lanes of one wide vector: frequency = next clamped to
// [1, 0.45 rate] and g = tan(pi frequency / rate), the tangent as sin / cos on
// [0, pi/4] and cos / sin of pi/2 - x above, by their series to the 21st and
// 20th powers, within a few units in the last place of the C library's.
template <class V>
[[gnu::always_inline]] inline void tune_vector(PackedSteering& p, std::size_t o, const V& next, double rate) {
  constexpr double QUARTER_PI = 0.7853981633974483;
  constexpr double HALF_PI_HIGH = 1.5707963267948966;
  constexpr double HALF_PI_LOW = 6.123233995736766e-17;
  const V zero = {};
  const V highest = zero + 0.45 * rate;
  V frequency = select(next < 1.0, zero + 1.0, next);
  frequency = select(next > highest, highest, frequency);
  const V angle = (std::numbers::pi * frequency) / rate;
  const auto low = angle <= QUARTER_PI;
  const V y = select(low, angle, (HALF_PI_HIGH - angle) + HALF_PI_LOW);
  const V w = y * y;
  V sine = zero - 1.0 / 51090942171709440000.0;  // -1/21!
  sine = sine * w + 1.0 / 121645100408832000.0;    // 1/19!
  sine = sine * w - 1.0 / 355687428096000.0;       // 1/17!
  sine = sine * w + 1.0 / 1307674368000.0;         // 1/15!
  sine = sine * w - 1.0 / 6227020800.0;
  sine = sine * w + 1.0 / 39916800.0;
  sine = sine * w - 1.0 / 362880.0;
  sine = sine * w + 1.0 / 5040.0;
  sine = sine * w - 1.0 / 120.0;
  sine = sine * w + 1.0 / 6.0;
  sine = y - (y * w) * sine;
  V cosine = zero + 1.0 / 2432902008176640000.0;  // 1/20!
  cosine = cosine * w - 1.0 / 6402373705728000.0;  // 1/18!
  cosine = cosine * w + 1.0 / 20922789888000.0;    // 1/16!
  cosine = cosine * w - 1.0 / 87178291200.0;
  cosine = cosine * w + 1.0 / 479001600.0;
  cosine = cosine * w - 1.0 / 3628800.0;
  cosine = cosine * w + 1.0 / 40320.0;
  cosine = cosine * w - 1.0 / 720.0;
  cosine = cosine * w + 1.0 / 24.0;
  cosine = cosine * w - 0.5;
  cosine = 1.0 + w * cosine;
  const V g = select(low, sine, cosine) / select(low, cosine, sine);
  store(p.frequency + o, frequency);
  store(p.g + o, g);
}

// The glides and tunings of the steering lanes of one wide vector, in place:
// next = from * e^x with x = clamp(c ln(to / from), -limit, limit), then the
// tuning of next (tune_vector). The logarithm is 2 atanh(s), s = (r - 1) /
// (r + 1), by its odd series to s^19 (ratios with |ln r| >= 0.1 are cut by
// the clamp whatever their logarithm, which short_glide guarantees); e^x is
// its series to x^8 (|x| <= 0.01). Each is within a few units in the last
// place of the C library's, and every lane's arithmetic is the same whichever
// lanes run beside it.
template <class V>
[[gnu::always_inline]] inline void glide_and_tune_vector(PackedSteering& p, std::size_t o, double limit,
                                                         double rate) {
  constexpr double E_TENTH = 1.1051709180756477;  // e^0.1
  const V zero = {};
  V from, to, c;
  load(from, p.from + o);
  load(to, p.to + o);
  load(c, p.glide + o);
  const V r = to / from;
  const V s = (r - 1.0) / (r + 1.0);
  const V z = s * s;
  V q = zero + 1.0 / 19.0;
  q = q * z + 1.0 / 17.0;
  q = q * z + 1.0 / 15.0;
  q = q * z + 1.0 / 13.0;
  q = q * z + 1.0 / 11.0;
  q = q * z + 1.0 / 9.0;
  q = q * z + 1.0 / 7.0;
  q = q * z + 1.0 / 5.0;
  q = q * z + 1.0 / 3.0;
  const V twice = s + s;
  const V ln = twice + (twice * z) * q;
  const V upper = zero + limit;
  const V lower = zero - limit;
  V x = c * ln;
  x = select(x < lower, lower, x);
  x = select(x > upper, upper, x);
  x = select(r >= E_TENTH, upper, x);
  x = select(r <= 1.0 / E_TENTH, lower, x);
  V e = zero + 1.0 / 40320.0;
  e = e * x + 1.0 / 5040.0;
  e = e * x + 1.0 / 720.0;
  e = e * x + 1.0 / 120.0;
  e = e * x + 1.0 / 24.0;
  e = e * x + 1.0 / 6.0;
  e = e * x + 0.5;
  e = e * x + 1.0;
  e = e * x + 1.0;
  const V next = from * e;
  store(p.next + o, next);
  tune_vector(p, o, next, rate);
}

__attribute__((target("avx2,fma"))) void glide_and_tune_avx2(PackedSteering& p, std::size_t count, double limit,
                                                             double rate) {
  for (std::size_t o = 0; o < count; o += STEER_LANES) glide_and_tune_vector<Steer4>(p, o, limit, rate);
}

void glide_and_tune_generic(PackedSteering& p, std::size_t count, double limit, double rate) {
  for (std::size_t o = 0; o < count; o += STEER_LANES / 2) glide_and_tune_vector<Steer2>(p, o, limit, rate);
}

// The tunings alone of lanes whose next frequency is given: three vectors at
// a time while there are that many lanes, then one.
template <class V, std::size_t Lanes>
[[gnu::always_inline]] inline void tune_vectors(PackedSteering& p, std::size_t count, double rate) {
  std::size_t o = 0;
  for (; o + STEER_GROUPS * Lanes <= count; o += STEER_GROUPS * Lanes) {
    Wide<V, STEER_GROUPS> next;
    load(next, p.next + o);
    tune_vector(p, o, next, rate);
  }
  for (; o < count; o += Lanes) {
    Wide<V, 1> next;
    load(next, p.next + o);
    tune_vector(p, o, next, rate);
  }
}

__attribute__((target("avx2,fma"))) void tune_avx2(PackedSteering& p, std::size_t count, double rate) {
  tune_vectors<Lanes4, 4>(p, count, rate);
}

void tune_generic(PackedSteering& p, std::size_t count, double rate) { tune_vectors<Lanes2, 2>(p, count, rate); }

// The damping of the playing voices' resonators, lanes of one vector in place,
// as Bank::control computes it: a voice whose strength s = resonance * weight
// is at least 1 sings (Resonator::holding_damping for 32 samples towards a
// quarter of its amplitude over the width, with the kick that restarts a
// resonator gone silent, on each channel that runs; in mono the right channel
// keeps its damping), any other is damped by max(width (1 - s), minimum
// damping); then each channel's coefficients from g and its damping.
template <class V, class M, bool Stereo>
[[gnu::always_inline]] inline void hold_and_damp_vector(PackedDamping& d, std::size_t o, const DampingLaw& law) {
  const V zero = {};
  V g, tuned, frequency, amplitude, strength;
  load(g, d.g + o);
  load(tuned, d.frequency + o);
  load(frequency, d.voice_frequency + o);
  load(amplitude, d.amplitude + o);
  load(strength, d.strength + o);
  const V width = zero + law.width;
  const M singing = strength >= 1.0;
  const V target = 0.25 * amplitude / width;
  const V power_scale = g * g + 1.0;
  const V inverse_power_scale = 1.0 / power_scale;
  // fmax and fmin, whose NaN operand gives way to the other.
  const V f = (tuned < frequency) | (tuned != tuned) ? frequency : tuned;
  const V omega = 6.283185307179586 * f / law.rate;
  const V step = 0.5 / (32.0 * omega);
  const V limit = step < 0.05 ? step : zero + 0.05;
  const V inverse_target = inverse_power_scale / (target * target);
  V root = power_scale;
  square_root(root);
  const V kick = root * 0.001 * target;
  const V lower = zero - limit;
  V held[2];
  for (std::size_t c = 0; c < (Stereo ? 2u : 1u); ++c) {
    V ic1, ic2;
    load(ic1, d.ic1[c] + o);
    load(ic2, d.ic2[c] + o);
    V level = (ic1 * ic1 + ic2 * ic2) * inverse_power_scale;
    square_root(level);
    const V kicked = level < 1e-6 * target ? ic2 + kick : ic2;
    const V ratio = (ic1 * ic1 + kicked * kicked) * inverse_target;
    const V h = limit * (ratio - 1.0);
    held[c] = h < lower ? lower : h > width ? width : h;
    store(d.ic2[c] + o, singing ? kicked : ic2);
  }
  const V base = width * (1.0 - strength);
  const V damped = law.minimum_damping != law.minimum_damping
                       ? base
                       : base < law.minimum_damping ? zero + law.minimum_damping : base;
  V right_k;
  load(right_k, d.k[1] + o);
  const V k[2] = {singing ? held[0] : damped, singing ? (Stereo ? held[1] : right_k) : damped};
  for (std::size_t c = 0; c < 2; ++c) {
    const V a1 = 1.0 / ((g + k[c]) * g + 1.0);
    const V a2 = a1 * g;
    store(d.k[c] + o, k[c]);
    store(d.a1[c] + o, a1);
    store(d.a2[c] + o, a2);
    store(d.a3[c] + o, a2 * g);
  }
  store(d.limit + o, limit);
  store(d.singing + o, singing);
}

template <class V, class M>
[[gnu::always_inline]] inline void hold_and_damp_vectors(PackedDamping& d, bool stereo, const DampingLaw& law) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(double);
  for (std::size_t o = 0; o < d.count; o += lanes) {
    if (stereo) {
      hold_and_damp_vector<V, M, true>(d, o, law);
    } else {
      hold_and_damp_vector<V, M, false>(d, o, law);
    }
  }
}

__attribute__((target("avx2,fma"))) void hold_and_damp_avx2(PackedDamping& d, bool stereo, const DampingLaw& law) {
  hold_and_damp_vectors<Lanes4, Mask4>(d, stereo, law);
}

void hold_and_damp_generic(PackedDamping& d, bool stereo, const DampingLaw& law) {
  hold_and_damp_vectors<Lanes2, Mask2>(d, stereo, law);
}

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
// registers. A run with a releasing or handing-over lane takes one vector.
constexpr std::size_t MAX_GROUPS = 3;

template <class V, class M, bool Stereo, bool First>
[[gnu::always_inline]] inline GroupRun run_voice_vectors(PackedVoices& p, std::size_t o, std::size_t vectors,
                                                         std::size_t from, std::size_t count, const LaneRates& r) {
  switch (vectors) {
    case 0:
      return run_voice_groups<V, M, Stereo, false, First, 1>(p, o, from, count, r);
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
                                                         std::size_t from, std::size_t count, bool stereo,
                                                         const LaneRates& r) {
  if (stereo) {
    return r.first ? run_voice_vectors<V, M, true, true>(p, o, vectors, from, count, r)
                   : run_voice_vectors<V, M, true, false>(p, o, vectors, from, count, r);
  }
  return r.first ? run_voice_vectors<V, M, false, true>(p, o, vectors, from, count, r)
                 : run_voice_vectors<V, M, false, false>(p, o, vectors, from, count, r);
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
[[gnu::flatten]] __attribute__((target("avx2,fma"), optimize("fp-contract=off"))) GroupRun run_voice_vectors_avx2(PackedVoices& p, std::size_t o,
                                                                std::size_t vectors, std::size_t from,
                                                                std::size_t count, bool stereo,
                                                                const LaneRates& r) {
  return run_voice_vectors<Lanes4, Mask4>(p, o, vectors, from, count, stereo, r);
}

GroupRun run_voice_vectors_generic(PackedVoices& p, std::size_t o, std::size_t vectors, std::size_t from,
                                   std::size_t count, bool stereo, const LaneRates& r) {
  return run_voice_vectors<Lanes2, Mask2>(p, o, vectors, from, count, stereo, r);
}

// Whether any lane of a crossing mask is set, tested after every sample.
[[gnu::always_inline]] inline bool any_crossing(const Mask2& mask) { return any_lane(mask); }
__attribute__((target("avx2"))) inline bool any_crossing(const Mask4& mask) {
  using Quad = long long __attribute__((vector_size(32)));
  return !__builtin_ia32_ptestz256(reinterpret_cast<Quad>(mask), reinterpret_cast<Quad>(mask));
}

// Every lane of v set to *value.
[[gnu::always_inline]] inline void splat(Lanes2& v, const double* value) { v = Lanes2{*value, *value}; }
__attribute__((target("avx2"))) inline void splat(Lanes4& v, const double* value) {
  v = __builtin_ia32_vbroadcastsd256(value);
}

// Ticks the tracker lanes of G vectors from lane o over samples [0, count)
// (count >= 1) with their states in registers: the resonator step
// (multiply-adds fused where the path has them), amplitude (times the stored
// reciprocal of g^2 + 1), level and crossing test of PartialTracker::tick.
// Upward crossings are rare (about one per period), so each sample only tests
// the band-pass signs of its lanes; where a sign change shows, the full test
// runs and each lane that crossed is appended to p.crossings with its four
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
  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t at = o + g * width;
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
      const M sign_change = (y2 < zero) & (y1 >= zero);
      if (__builtin_expect(any_crossing(sign_change), 0)) {
        alignas(32) std::int64_t crossed[width];
        store(crossed, M(sign_change & (amplitude > zero + 1e-5) & (amplitude > (zero + 0.5) * level[g])));
        for (std::size_t l = 0; l < width; ++l) {
          if (crossed[l] == 0 || p.crossing_count == PackedTrackers::MAX_CROSSINGS) continue;
          PackedTrackers::Crossing& c = p.crossings[p.crossing_count++];
          for (std::size_t k = 0; k < 4; ++k) c.band[k] = bands[i + k][g][l];
          c.sample = std::uint32_t(i);
          c.lane = std::uint32_t(o + g * width + l);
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

}  // namespace

// Lanes past the count up to a whole vector glide by a ratio of 1 from 1 Hz.
void Bank::glide_and_tune() {
  PackedSteering& p = steering_;
  for (std::size_t lane = p.count; lane % STEER_LANES != 0; ++lane) {
    p.from[lane] = p.to[lane] = 1.0;
    p.glide[lane] = 0.0;
  }
  if (avx2_) {
    glide_and_tune_avx2(p, p.count, glide_limit, rate);
  } else {
    glide_and_tune_generic(p, p.count, glide_limit, rate);
  }
}

// Lanes past the count up to a whole vector are left as they are: their
// results are not read.
void Bank::hold_and_damp(std::size_t channels) {
  PackedDamping& d = damping_;
  for (std::size_t lane = d.count; lane % STEER_LANES != 0; ++lane) {
    d.g[lane] = d.frequency[lane] = d.voice_frequency[lane] = 1.0;
    d.amplitude[lane] = d.strength[lane] = 0.0;
    for (std::size_t c = 0; c < 2; ++c) d.ic1[c][lane] = d.ic2[c][lane] = d.k[c][lane] = 0.0;
  }
  const DampingLaw law{width, minimum_damping, rate};
  if (avx2_) {
    hold_and_damp_avx2(d, channels >= 2, law);
  } else {
    hold_and_damp_generic(d, channels >= 2, law);
  }
}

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
    // Up to MAX_GROUPS steady vectors run together; any other vector runs
    // alone (passed as 0 vectors), stopping at each lane that ends.
    std::size_t run_vectors = 0;
    while (run_vectors < MAX_GROUPS && v + run_vectors < vectors && steady(v + run_vectors) &&
           !silent(v + run_vectors)) {
      ++run_vectors;
    }
    const std::size_t o = v * lanes;
    std::size_t i = 0;
    while (i < count) {
      const GroupRun run = avx2_ ? run_voice_vectors_avx2(p, o, run_vectors, i, count, stereo, r)
                                 : run_voice_vectors_generic(p, o, run_vectors, i, count, stereo, r);
      i = run.end;
      for (std::size_t l = 0; l < lanes; ++l) {
        if (run.ended & (1u << l)) end_lane(o + l, now + i - 1);
      }
    }
    r.first = false;
    v += std::max<std::size_t>(run_vectors, 1);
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

void Bank::pack_trackers() {
  PackedTrackers& p = packed_trackers_;
  std::size_t lane = 0;
  for (std::size_t i = 0; i < trackers.size(); ++i) {
    const free_dsp::PartialTracker& t = trackers[i];
    if (!t.active) continue;
    p.a1[lane] = t.resonator.a1;
    p.a2[lane] = t.resonator.a2;
    p.a3[lane] = t.resonator.a3;
    p.ic1[lane] = t.resonator.ic1;
    p.ic2[lane] = t.resonator.ic2;
    p.inverse_power_scale[lane] = 1.0 / (t.resonator.g * t.resonator.g + 1.0);
    p.level[lane] = t.level;
    p.level_coefficient[lane] = t.level_coefficient;
    p.y1[lane] = t.y1;
    p.y2[lane] = t.y2;
    p.y3[lane] = t.y3;
    p.tracker[lane] = std::uint8_t(i);
    ++lane;
  }
  p.count = lane;
  for (; lane % WIDTH != 0; ++lane) {
    p.a1[lane] = p.a2[lane] = p.a3[lane] = p.ic1[lane] = p.ic2[lane] = 0.0;
    p.inverse_power_scale[lane] = 1.0;
    p.level[lane] = p.level_coefficient[lane] = 0.0;
    p.y1[lane] = p.y2[lane] = p.y3[lane] = 0.0;
  }
}

void Bank::run_trackers(const float* analysis, std::size_t count, std::uint64_t n) {
  while (count > 0) {
    const std::uint64_t into = n % CONTROL_BLOCK;
    const std::size_t run = into == 0 ? 1 : std::size_t(std::min<std::uint64_t>(count, CONTROL_BLOCK - into));
    run_tracker_span(analysis, run, n);
    analysis += run;
    count -= run;
    n += run;
  }
}

void Bank::run_tracker_span(const float* analysis, std::size_t count, std::uint64_t n) {
  PackedTrackers& p = packed_trackers_;
  const bool retuning = n % CONTROL_BLOCK == 0;
  if (!trackers_current_) {
    pack_trackers();
    trackers_current_ = true;
  }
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
  // Their roots are found four at a time (a last group short of four repeats
  // its last crossing).
  for (std::size_t c = 0; c < p.crossing_count; c += 4) {
    const std::size_t group = std::min<std::size_t>(4, p.crossing_count - c);
    double bands[4][4], roots[4];
    for (std::size_t l = 0; l < 4; ++l) {
      const PackedTrackers::Crossing& x = p.crossings[c + std::min(l, group - 1)];
      for (std::size_t j = 0; j < 4; ++j) bands[l][j] = x.band[j];
    }
    free_dsp::cubic_roots_converged(bands, roots);
    for (std::size_t l = 0; l < group; ++l) {
      const PackedTrackers::Crossing& x = p.crossings[c + l];
      trackers[p.tracker[x.lane]].timed_crossing(roots[l], n + x.sample);
    }
  }
  // The trackers whose followed frequency moved retune (PartialTracker::follow)
  // side by side, their tangents from the steering's short series.
  PackedSteering& tuning = tracker_tuning_;
  tuning.count = 0;
  for (std::size_t l = 0; l < p.count; ++l) {
    free_dsp::PartialTracker& t = trackers[p.tracker[l]];
    t.resonator.ic1 = p.ic1[l];
    t.resonator.ic2 = p.ic2[l];
    t.level = p.level[l];
    t.loud = p.loud[l] != 0;
    t.y1 = p.y1[l];
    t.y2 = p.y2[l];
    t.y3 = p.y3[l];
    if (retuning && t.followed != t.tuned) {
      const std::size_t at = tuning.count++;
      tuning.voice[at] = std::uint8_t(l);
      tuning.next[at] = t.followed;
    }
  }
  if (tuning.count == 0) return;
  if (avx2_) {
    tune_avx2(tuning, tuning.count, rate);
  } else {
    tune_generic(tuning, tuning.count, rate);
  }
  for (std::size_t at = 0; at < tuning.count; ++at) {
    const std::size_t l = tuning.voice[at];
    free_dsp::Resonator& r = trackers[p.tracker[l]].resonator;
    trackers[p.tracker[l]].follow_tuned(tuning.frequency[at], tuning.g[at]);
    p.a1[l] = r.a1;
    p.a2[l] = r.a2;
    p.a3[l] = r.a3;
    p.inverse_power_scale[l] = 1.0 / (r.g * r.g + 1.0);
  }
}

void Bank::process(const float* analysis, const float* left, const float* right, std::size_t count, bool stereo,
                   double* wet_left, double* wet_right) {
  if (reference_) {
    for (std::size_t i = 0; i < count; ++i) {
      tick_trackers(double(analysis[i]));
      double wl = 0.0, wr = 0.0;
      step(double(left[i]), stereo ? double(right[i]) : 0.0, stereo, wl, wr);
      wet_left[i] = wl;
      if (stereo) wet_right[i] = wr;
      now += 1;
    }
    return;
  }
  const std::size_t channels = stereo ? 2 : 1;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t end = std::min<std::size_t>(count, done + (CONTROL_BLOCK - now % CONTROL_BLOCK));
    std::size_t ticked = done;
    if (now % CONTROL_BLOCK == 0) {
      // The voices are steered after the trackers have seen this sample.
      run_trackers(analysis + done, 1, now);
      ++ticked;
      steer_all(channels, VOICES);
    }
    run_trackers(analysis + ticked, end - ticked, now + (ticked - done));
    run_voices(left + done, stereo ? right + done : nullptr, end - done, stereo, wet_left + done,
               stereo ? wet_right + done : nullptr, now % CONTROL_BLOCK == 0);
    now += end - done;
    done = end;
  }
}

}  // namespace ombrel

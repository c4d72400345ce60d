// One analysis frame of the bank: peak spacing, candidates from both boosts,
// snapping to the grid or merging, selection, tracker upkeep, ages, voice
// matching, starting and handing over, tracker release. The nearest-item
// searches and the grid's responses have AVX2 forms that compare and round
// exactly as the scalar ones do.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include "ombrel/bank.hpp"

namespace ombrel {

namespace {
constexpr double QUARTER_TONE = 0.029302236643492074;  // 2^(1/24) - 1
constexpr double SELECTION_BONUS = 0.15;               // keeps a playing voice's target ranked
constexpr double STEAL_MARGIN = 0.15;
constexpr double MIN_START_CONFIDENCE = 0.25;
constexpr double SNAP_RESPONSE_FLOOR = 0.2;

double tracker_damping(double spacing, double frequency) {
  return std::clamp(0.3 * spacing / frequency, 0.02, 0.25);
}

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

// For four frequencies f (NaN: none), the index of the first of the count
// previous frequencies strictly nearest to f, if nearer than half_width f,
// else count: the comparisons of the scalar search, for four frequencies side
// by side.
__attribute__((target("avx2"))) void nearest_previous_avx2(const double* previous, std::size_t count,
                                                           double half_width, const double* f, double* found) {
  const __m256d fs = _mm256_loadu_pd(f);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m256d best = _mm256_mul_pd(_mm256_set1_pd(half_width), fs);
  __m256d index = _mm256_set1_pd(double(count));
  for (std::size_t k = 0; k < count; ++k) {
    const __m256d d = _mm256_and_pd(_mm256_sub_pd(_mm256_set1_pd(previous[k]), fs), magnitude);
    const __m256d nearer = _mm256_cmp_pd(d, best, _CMP_LT_OQ);
    best = _mm256_blendv_pd(best, d, nearer);
    index = _mm256_blendv_pd(index, _mm256_set1_pd(double(k)), nearer);
  }
  _mm256_storeu_pd(found, index);
}

// The most entries rank_selection() follows: more than this many at or above
// the bar (ties) leave the ranking to the full selection sort.
constexpr std::size_t RANK_CAPACITY = 64;

// The first k positions of a selection sort of priority[0 .. n) (the largest
// at each position in turn, the first of equals in the sort's current order,
// swapped in), k at most Bank::MAX_SELECTED, without its passes over every
// entry: one pass keeps the k largest, which are the answer, largest first,
// unless two of them may be equal. Then the k-th largest priority is a bar
// that every chosen entry reaches, and the sort's swaps are followed on the
// entries that reach it alone (those below it are never chosen; where they
// move changes no choice). order[j] is
// the entry at position j. False, with nothing written, where a priority is
// NaN (the sort keeps a NaN where it stands) or more than RANK_CAPACITY entries
// reach the bar.
bool rank_selection(const double* priority, std::size_t n, std::size_t k, std::uint32_t* order) {
  if (k == 0) return true;
  double top[Bank::MAX_SELECTED];  // the k largest so far, descending
  std::uint32_t top_entry[Bank::MAX_SELECTED];
  std::size_t filled = 0;
  // Whether two entries at or above the bar may be equal: only then does the
  // sort's order depend on where its swaps moved them.
  bool tie = false;
  const auto insert = [&](std::size_t j, double p, std::size_t i) {
    for (; j > 0 && top[j - 1] < p; --j) {
      top[j] = top[j - 1];
      top_entry[j] = top_entry[j - 1];
    }
    top[j] = p;
    top_entry[j] = std::uint32_t(i);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double p = priority[i];
    if (p != p) return false;
    if (filled < k) {
      insert(filled++, p, i);
    } else if (p > top[k - 1]) {
      const double out = top[k - 1];
      insert(k - 1, p, i);
      tie |= out == top[k - 1];
    } else {
      tie |= p == top[k - 1];
    }
  }
  for (std::size_t j = 0; j + 1 < k; ++j) tie |= top[j] == top[j + 1];
  if (!tie) {
    // Distinct priorities: the sort picks them largest first.
    std::copy_n(top_entry, k, order);
    return true;
  }
  const double bar = top[k - 1];
  double value[RANK_CAPACITY];
  std::uint32_t entry[RANK_CAPACITY];
  std::size_t position[RANK_CAPACITY];
  std::size_t open = 0;  // entries reaching the bar not yet chosen
  for (std::size_t i = 0; i < n; ++i) {
    if (!(priority[i] >= bar)) continue;
    if (open == RANK_CAPACITY) return false;
    value[open] = priority[i];
    entry[open] = std::uint32_t(i);
    position[open] = i;
    ++open;
  }
  for (std::size_t j = 0; j < k; ++j) {
    std::size_t best = 0;
    std::size_t displaced = open;  // the open entry at position j, if one is
    for (std::size_t e = 0; e < open; ++e) {
      if (value[e] > value[best] || (value[e] == value[best] && position[e] < position[best])) best = e;
      if (position[e] == j) displaced = e;
    }
    // The swap: the chosen entry comes to position j, the one there goes to
    // the chosen one's place.
    if (displaced != open) position[displaced] = position[best];
    order[j] = entry[best];
    --open;
    value[best] = value[open];
    entry[best] = entry[open];
    position[best] = position[open];
  }
  return true;
}

}  // namespace

double Bank::tolerance() const { return std::max(0.5 * width, QUARTER_TONE); }

void Bank::frame(std::span<const free_dsp::Peak> peaks, std::span<const double> grid) {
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
    for (std::size_t i = 0; i < VOICES; ++i) {
      if (voice_state(i) != VoiceState::Playing) continue;
      centre[lanes++] = voices[i].target_frequency;
      if (lanes == 8) flush();
    }
    if (lanes > 0) flush();
  } else {
    for (std::size_t index = 0; index < VOICES; ++index) {
      if (voice_state(index) != VoiceState::Playing) continue;
      const Voice& v = voices[index];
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
  // The vector path ranks by the bar; the portable path keeps the plain
  // sort, which gives the same order (the tests compare the two).
  if (avx2_ && rank_selection(priority_.data(), list.size(), selected_count_, order_.data())) {
    // Claims and ages are kept for the selected targets only: nothing reads
    // those of the others. Every selected age is set by age_selection().
    for (std::size_t j = 0; j < selected_count_; ++j) claimed_[order_[j]] = 0;
    return;
  }
  // The selection sort itself. Priorities move with their entries
  // (priority_[k] is that of order_[k]; the order starts as the identity),
  // which spares the indirection in the scans.
  double* const priority = priority_.data();
  for (std::size_t i = 0; i < list.size(); ++i) order_[i] = std::uint32_t(i);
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
  free_dsp::PartialTracker& tracker = tracker_scratch_;
  for (std::uint32_t t = 0; t < VOICES; ++t) {
    if (!tracker_active(t)) continue;
    const std::size_t lane = packed_trackers_.lane[t];
    const double start = packed_trackers_.start_frequency[lane];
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
    load_tracker(lane, tracker);
    const double p = peaks[found].frequency;
    tracker.start_frequency = p;
    tracker.resonator.set_damping(tracker_damping(spacing_[found], p));
    const double off = std::abs(p - tracker.followed);
    if (off > 0.5 * spacing_[found] || (off > tau * p && !tracker.loud)) tracker.snap(p);
    store_tracker(lane, tracker);
  }
}

void Bank::age_selection() {
  if (avx2_) {
    // Four selected targets at a time, without a branch per comparison.
    static_assert(MAX_SELECTED % 4 == 0);
    alignas(32) double f[MAX_SELECTED];
    alignas(32) double found[MAX_SELECTED];
    for (std::size_t j = 0; j < MAX_SELECTED; ++j) {
      f[j] = j < selected_count_ ? selected(j).frequency : std::numeric_limits<double>::quiet_NaN();
    }
    for (std::size_t j = 0; j < selected_count_; j += 4) {
      nearest_previous_avx2(previous_frequency_.data(), previous_count_, 0.5 * width, f + j, found + j);
    }
    for (std::size_t j = 0; j < selected_count_; ++j) {
      const std::size_t k = std::size_t(found[j]);
      age_[order_[j]] = k < previous_count_ ? previous_age_[k] + 1 : 1;
    }
    return;
  }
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
  VoiceLanes& l = lanes_;
  // The selected frequencies side by side; a claimed one becomes NaN, whose
  // distance is never nearer, which is what skipping it does.
  std::array<double, MAX_SELECTED> open;
  for (std::size_t j = 0; j < selected_count_; ++j) {
    open[j] = claimed_[order_[j]] ? std::numeric_limits<double>::quiet_NaN() : selected(j).frequency;
  }
  for (std::size_t i = 0; i < VOICES; ++i) {
    if (voice_state(i) != VoiceState::Playing) continue;
    Voice& v = voices[i];
    const std::size_t x = lane_[i];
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
        l.level_target[x] = 0.0;
      } else {
        set_state(i, VoiceState::Releasing);
      }
      l.weight[x] = 0.0;
      continue;
    }
    claimed_[order_[found]] = 1;
    open[found] = std::numeric_limits<double>::quiet_NaN();
    const Target& t = selected(found);
    v.target_frequency = t.frequency;
    v.misses = 0;
    l.level_target[x] = 4.0 * t.weight;
    l.weight[x] = t.weight;
    l.amplitude[x] = t.amplitude;
    const bool keeps_tracker =
        v.link.linked && tracker_active(v.link.index) &&
        std::abs(v.ratio * tracker_reading(v.link.index).followed - t.source_frequency) < tau * t.source_frequency;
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
  const auto weight = [this](std::size_t voice) { return lanes_.weight[lane_[voice]]; };
  const auto level = [this](std::size_t voice) { return lanes_.level[lane_[voice]]; };
  constexpr std::size_t NONE = VOICES;
  for (std::size_t j = 0; j < selected_count_; ++j) {
    if (claimed_[order_[j]]) continue;
    if (selected_age(j) < minimum_age) continue;
    const Target& t = selected(j);
    if (!(t.confidence >= MIN_START_CONFIDENCE)) continue;
    const std::size_t sounding =
        std::size_t(std::popcount(lanes_in(VoiceState::Playing) | lanes_in(VoiceState::HandingOver)));
    if (sounding >= MAX_SELECTED) {
      std::size_t victim = NONE;
      for (std::size_t i = 0; i < VOICES; ++i) {
        if (voice_state(i) != VoiceState::Playing || now < voices[i].hold_until) continue;
        if (victim == NONE || weight(i) < weight(victim)) victim = i;
      }
      if (victim != NONE && t.weight > weight(victim) + STEAL_MARGIN) hand_over(victim, t, peaks);
      continue;
    }
    std::size_t free_voice = 0;
    while (free_voice < VOICES && voice_state(free_voice) != VoiceState::Free) ++free_voice;
    if (free_voice < VOICES) {
      start(free_voice, t, tracker_for(t.peak_index, peaks));
      continue;
    }
    std::size_t quietest = NONE;
    for (std::size_t i = 0; i < VOICES; ++i) {
      if (voice_state(i) != VoiceState::Releasing) continue;
      if (quietest == NONE || level(i) < level(quietest)) quietest = i;
    }
    if (quietest != NONE) hand_over(quietest, t, peaks);
  }
}

void Bank::hand_over(std::size_t voice, const Target& target, std::span<const free_dsp::Peak> peaks) {
  Voice& v = voices[voice];
  v.pending = target;
  const std::optional<std::uint32_t> tracker = tracker_for(target.peak_index, peaks);
  v.pending_link = tracker ? TrackerLink{1, *tracker} : TrackerLink{};
  const std::size_t x = lane_[voice];
  lanes_.handover_step[x] = std::max(lanes_.level[x], 1e-6) * handover_rate;
  lanes_.weight[x] = target.weight;
  set_state(voice, VoiceState::HandingOver);
}

void Bank::release_trackers() {
  std::array<std::uint8_t, VOICES> used{};
  for (std::size_t i = 0; i < VOICES; ++i) {
    if (voice_state(i) == VoiceState::Free) continue;
    const Voice& v = voices[i];
    if (v.link.linked) used[v.link.index] = 1;
    // A voice handing over takes its pending tracker when the handover ends;
    // releasing that tracker now would let another voice restart it on a
    // different peak in the meantime.
    if (voice_state(i) == VoiceState::HandingOver && v.pending_link.linked) used[v.pending_link.index] = 1;
  }
  for (std::size_t t = 0; t < VOICES; ++t) {
    if (!used[t]) deactivate_tracker(t);
  }
}

std::optional<std::uint32_t> Bank::tracker_for(std::size_t peak_index, std::span<const free_dsp::Peak> peaks) {
  if (focus <= 0.0 || peak_index >= peaks.size() || peak_index >= peak_count_) return std::nullopt;
  if (claims_[peak_index].linked) return claims_[peak_index].index;
  for (std::uint32_t t = 0; t < VOICES; ++t) {
    if (tracker_active(t)) continue;
    activate_tracker(t);
    const std::size_t lane = packed_trackers_.lane[t];
    free_dsp::PartialTracker& tracker = tracker_scratch_;
    load_tracker(lane, tracker);
    const double f = peaks[peak_index].frequency;
    tracker.start(f, tracker_damping(spacing_[peak_index], f));
    store_tracker(lane, tracker);
    claims_[peak_index] = {1, t};
    return t;
  }
  return std::nullopt;
}

}  // namespace ombrel

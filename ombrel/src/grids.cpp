#include "ombrel/grids.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace ombrel {

namespace {
constexpr double LN_40 = 3.6888794541139363;
constexpr double LN_450 = 6.109247582764366;  // ln(18000 / 40): the span of the density table
constexpr double LN_1000 = 6.907755278982137;
constexpr double OCTAVES_1_3 = 0.9010913347279289;  // 1.3 ln 2: width of the bump around 1 kHz
constexpr std::size_t DENSITY_STEPS = 4096;
constexpr std::size_t IRREGULAR_LINES = 120;
}  // namespace

std::size_t analysis_window(double sample_rate) {
  if (!(sample_rate >= 32000.0)) return 1024;
  if (sample_rate < 64000.0) return 2048;
  if (sample_rate < 128000.0) return 4096;
  return 8192;
}

std::vector<double> linear_grid(double sample_rate) {
  const double bin = sample_rate / double(analysis_window(sample_rate));
  std::vector<double> grid;
  if (!(bin > 0.0)) return grid;
  const double first = std::ceil(GRID_LOW / bin);
  const double last = std::floor(GRID_HIGH / bin);
  for (double k = first; k <= last; k += 1.0) grid.push_back(k * bin);
  return grid;
}

std::vector<double> irregular_grid() {
  // Cumulative density over log frequency: a floor of 0.25 plus a Gaussian
  // bump centred on 1 kHz. One jittered draw per equal-mass stratum keeps the
  // lines spread out while following the density.
  std::vector<double> q(DENSITY_STEPS + 1);
  q[0] = 0.0;
  for (std::size_t i = 1; i <= DENSITY_STEPS; ++i) {
    const double x = (LN_40 + (double(i) - 0.5) * LN_450 * 0.000244140625 - LN_1000) / OCTAVES_1_3;
    q[i] = (q[i - 1] + 0.25) + std::exp(-0.5 * x * x);
  }
  std::uint32_t s = 27663;
  std::vector<double> grid;
  grid.reserve(IRREGULAR_LINES);
  const double span = std::log(GRID_HIGH) - LN_40;
  for (std::size_t i = 0; i < IRREGULAR_LINES; ++i) {
    s = s * 1664525u + 1013904223u;
    const double u = double(s >> 8) * (1.0 / 16777216.0);
    const double c = (0.7 * u + (double(i) + 0.15)) / double(IRREGULAR_LINES) * q[DENSITY_STEPS];
    const std::size_t below = std::size_t(std::lower_bound(q.begin(), q.end(), c) - q.begin());
    const std::size_t j = std::clamp<std::size_t>(below, 1, DENSITY_STEPS);
    const double x = double(j - 1) + (c - q[j - 1]) / (q[j] - q[j - 1]);
    grid.push_back(std::exp(LN_40 + x * span / double(DENSITY_STEPS)));
  }
  std::sort(grid.begin(), grid.end());
  return grid;
}

std::vector<double> equal_tempered_grid() {
  std::vector<double> grid;
  for (int n = -60; n <= 79; ++n) {
    const double f = 440.0 * std::pow(2.0, double(n) / 12.0);
    if (f >= GRID_LOW && f <= GRID_HIGH) grid.push_back(f);
  }
  return grid;
}

}  // namespace ombrel

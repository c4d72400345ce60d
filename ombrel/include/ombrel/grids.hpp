#pragma once
// The three tuning grids a boost can snap to. Each is an ascending list of
// frequencies in Hz, built once when the engine is built (they allocate).
#include <vector>

namespace ombrel {

// Which grid the "Grid" parameter selects, in its label order.
enum class GridKind { Linear, Irregular, EqualTempered };

// Lowest and highest frequency any grid line may have, Hz.
inline constexpr double GRID_LOW = 40.0;
inline constexpr double GRID_HIGH = 18000.0;

// LIN: every multiple of the analysis bin width rate / 2048 from 40 Hz to
// 18 kHz inclusive (767 lines at 48 kHz). [main-thread] (allocates)
// A rate too low to place a line between 40 Hz and 18 kHz gives an empty grid.
std::vector<double> linear_grid(double sample_rate);

// IRR: 120 fixed pseudo-random frequencies between 40 Hz and 18 kHz, denser
// around 1 kHz; the same on every run and at every rate. [main-thread] (allocates)
std::vector<double> irregular_grid();

// TET: the equal-tempered semitones 440 * 2^(n/12) within 40 Hz .. 18 kHz
// (106 lines, 41.203 Hz to 17739.69 Hz). [main-thread] (allocates)
std::vector<double> equal_tempered_grid();

}  // namespace ombrel

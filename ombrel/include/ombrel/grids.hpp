#pragma once
// The three tuning grids a boost can snap to. Each is an ascending list of
// frequencies in Hz, built once when the engine is built (they allocate).
#include <cstddef>
#include <vector>

namespace ombrel {

// The analysis window for a sample rate, a power of two spanning about the same
// time at every rate so that the same music resolves into the same partials:
// 1024 samples below 32 kHz, 2048 up to 64 kHz (44.1 and 48 kHz), 4096 up to
// 128 kHz (88.2 and 96 kHz) and 8192 from there on. The analysis hop is a
// quarter of it. [any-thread]
std::size_t analysis_window(double sample_rate);

// Which grid the "Grid" parameter selects, in its label order.
enum class GridKind { Linear, Irregular, EqualTempered };

// Lowest and highest frequency any grid line may have, Hz.
inline constexpr double GRID_LOW = 40.0;
inline constexpr double GRID_HIGH = 18000.0;

// LIN: every multiple of the analysis bin width rate / analysis_window(rate)
// from 40 Hz to 18 kHz inclusive (767 lines at 48, 96 and 192 kHz).
// [main-thread] (allocates)
// A rate too low to place a line between 40 Hz and 18 kHz gives an empty grid.
std::vector<double> linear_grid(double sample_rate);

// IRR: 120 fixed pseudo-random frequencies between 40 Hz and 18 kHz, denser
// around 1 kHz; the same on every run and at every rate. [main-thread] (allocates)
std::vector<double> irregular_grid();

// TET: the equal-tempered semitones 440 * 2^(n/12) within 40 Hz .. 18 kHz
// (106 lines, 41.203 Hz to 17739.69 Hz). [main-thread] (allocates)
std::vector<double> equal_tempered_grid();

}  // namespace ombrel

#pragma once
// Programming errors in calls of the DSP library stop the program with a fixed
// message on the standard error stream. They are never caused by user or host
// input, so there is nothing to recover: the caller's code is wrong.
#include <cstddef>
#include <string>

namespace free_dsp {

// Writes "free-dsp: <message>" to stderr and aborts. [any-thread]
[[noreturn]] void contract_failure(const std::string& message);

// Shortest decimal text that reads back as the same value ("1", "0.45", "NaN").
std::string number_text(double value);
std::string number_text(float value);
std::string number_text(std::size_t value);

// Stops with "<message>" and both values unless left == right. [any-thread]
void check_equal(std::size_t left, std::size_t right, const char* message);

// Clamp with the ordered-bounds contract: stops with
// "min > max, or either was NaN. min = {}, max = {}" when hi < lo or either bound
// is NaN. A NaN x passes through unchanged. [any-thread]
double ordered_clamp(double x, double lo, double hi);
float ordered_clamp(float x, float lo, float hi);

}  // namespace free_dsp

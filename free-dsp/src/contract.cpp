/*
 * Checks the library's preconditions and ends the process on a broken one: each failure builds its
 * message from number_text and goes through contract_failure, which prints it after a "free-dsp: "
 * prefix and aborts; ordered_clamp refuses an inverted or NaN range before clamping.
 */
#include "free_dsp/contract.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace free_dsp {

void contract_failure(const std::string& message) {
  std::fprintf(stderr, "free-dsp: %s\n", message.c_str());
  // Flushed before abort(), which does not flush stdio buffers, so the message is not lost.
  std::fflush(stderr);
  std::abort();
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  // std::to_chars writes the shortest text that reads back as the same double.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string number_text(float value) {
  // Only NaN and infinities go through the double overload; finite values keep the float's own
  // shortest digits, such as 0.1 rather than 0.10000000149011612.
  if (std::isnan(value) || std::isinf(value)) return number_text(double(value));
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string number_text(std::size_t value) { return std::to_string(value); }

void check_equal(std::size_t left, std::size_t right, const char* message) {
  if (left == right) return;
  contract_failure(std::string("assertion `left == right` failed: ") + message +
                   "\n  left: " + number_text(left) + "\n right: " + number_text(right));
}

namespace {
template <class T>
T clamp_checked(T x, T lo, T hi) {
  // Written so that a NaN bound fails the test as well as an inverted range.
  if (!(lo <= hi)) {
    contract_failure("min > max, or either was NaN. min = " + number_text(lo) +
                     ", max = " + number_text(hi));
  }
  // A NaN x fails both comparisons and is returned unchanged.
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}
}  // namespace

double ordered_clamp(double x, double lo, double hi) { return clamp_checked(x, lo, hi); }
float ordered_clamp(float x, float lo, float hi) { return clamp_checked(x, lo, hi); }

}  // namespace free_dsp

/*
 * Fractional delay lines on power-of-two ring buffers, indexed with & mask_ so that unsigned
 * wrap-around below zero still lands inside the buffer. DelayLine reads back from write_pos_ with
 * linear or cubic interpolation; SideBuffer writes and reads in one push() at a lag fixed when it
 * is built.
 */
#include "free_dsp/delay.hpp"

#include <bit>
#include <cmath>

#include "free_dsp/contract.hpp"

namespace free_dsp {

namespace {
// Room for the delay plus the cubic read's three extra taps.
std::size_t line_length(std::size_t maximum_delay) { return std::bit_ceil(maximum_delay + 4); }

// Limits a fractional delay to [lo, hi]; NaN goes to lo so that no index is
// ever formed from it.
float limit(float delay, float lo, float hi) {
  if (!(delay >= lo)) return lo;
  return delay > hi ? hi : delay;
}
}  // namespace

DelayLine::DelayLine(std::size_t maximum_delay)
    : buffer_(line_length(maximum_delay), 0.0f), mask_(buffer_.size() - 1), maximum_delay_(maximum_delay) {}

void DelayLine::clear() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

float DelayLine::read(float delay) const {
  const float d = limit(delay, 0.0f, float(maximum_delay_));
  // Delay 2.25 reads the samples 2 and 3 behind write_pos_ and returns 0.75 of the newer plus 0.25
  // of the older.
  const std::size_t whole = std::size_t(d);
  const float frac = d - float(whole);
  const float newer = buffer_[(write_pos_ - whole) & mask_];
  const float older = buffer_[(write_pos_ - whole - 1) & mask_];
  return newer + frac * (older - newer);
}

float DelayLine::read_cubic(float delay) const {
  // The lower limit of 1 keeps ym1, one sample newer than y0, at or behind write_pos_. The
  // coefficients are the four-point cubic Hermite (Catmull-Rom) form, which gives y0 at t = 0 and
  // y1 at t = 1.
  const float d = limit(delay, 1.0f, float(maximum_delay_));
  const std::size_t whole = std::size_t(d);
  const float t = d - float(whole);
  const float ym1 = buffer_[(write_pos_ - whole + 1) & mask_];
  const float y0 = buffer_[(write_pos_ - whole) & mask_];
  const float y1 = buffer_[(write_pos_ - whole - 1) & mask_];
  const float y2 = buffer_[(write_pos_ - whole - 2) & mask_];
  const float c1 = 0.5f * (y1 - ym1);
  const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
  const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
  return ((c3 * t + c2) * t + c1) * t + y0;
}

SideBuffer::SideBuffer(std::size_t maximum_delay, float lag)
    : buffer_(line_length(maximum_delay), 0.0f), mask_(buffer_.size() - 1), lag_(lag) {
  // Written with ! so that a NaN lag fails as well. With maximum_delay 100 the buffer holds 128
  // values, so the lag must be under 125.
  if (!(lag < float(buffer_.size()) - 3.0f)) {
    contract_failure("a side-buffer's lag (" + number_text(lag) + ") must be shorter than its delay line");
  }
  if (lag < 0.0f) contract_failure("a side-buffer's lag (" + number_text(lag) + ") must not be negative");
}

void SideBuffer::fill(float value) { std::fill(buffer_.begin(), buffer_.end(), value); }

float SideBuffer::push(float x) {
  // Writing before reading lets a lag of 0 return x itself.
  write_pos_ = (write_pos_ + 1) & mask_;
  buffer_[write_pos_] = x;
  const std::size_t whole = std::size_t(lag_);
  const float frac = lag_ - float(whole);
  const float newer = buffer_[(write_pos_ - whole) & mask_];
  const float older = buffer_[(write_pos_ - whole - 1) & mask_];
  return newer + frac * (older - newer);
}

}  // namespace free_dsp

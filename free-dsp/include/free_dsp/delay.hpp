#pragma once
// Power-of-two delay line with integer, linear and cubic reads, and a side
// buffer that answers its input a fixed (fractional) lag later.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace free_dsp {

class DelayLine {
 public:
  // Buffer of the next power of two at or above maximum_delay + 4, zeroed.
  // [main-thread] (allocates)
  explicit DelayLine(std::size_t maximum_delay);

  std::size_t length() const { return buffer_.size(); }
  std::size_t mask() const { return mask_; }
  std::size_t maximum_delay() const { return maximum_delay_; }

  // Zeroes the buffer. [audio-thread]
  void clear();
  // Appends one sample; it becomes delay 0. [audio-thread]
  void write(float x) {
    write_pos_ = (write_pos_ + 1) & mask_;
    buffer_[write_pos_] = x;
  }
  // The sample written `delay` writes ago (0 = the newest), delay limited to the
  // maximum. [audio-thread]
  float at(std::size_t delay) const {
    return buffer_[(write_pos_ - std::min(delay, maximum_delay_)) & mask_];
  }
  // Linear interpolation at a fractional delay in [0, maximum]; values outside
  // (NaN included) are limited to the range. [audio-thread]
  float read(float delay) const;
  // 4-point cubic Hermite interpolation at a fractional delay in [1, maximum];
  // values outside (NaN included) are limited to the range. [audio-thread]
  float read_cubic(float delay) const;

 private:
  std::vector<float> buffer_;
  std::size_t mask_;
  std::size_t write_pos_ = 0;
  std::size_t maximum_delay_;
};

class SideBuffer {
 public:
  // A delay line for maximum_delay and a fixed lag in samples. [main-thread]
  // Refused: lag not below length - 3 ("a side-buffer's lag ({}) must be shorter
  // than its delay line"), or negative ("a side-buffer's lag ({}) must not be negative").
  SideBuffer(std::size_t maximum_delay, float lag);

  float lag() const { return lag_; }
  std::size_t length() const { return buffer_.size(); }
  // Every stored sample becomes value, as if value had always been pushed. [audio-thread]
  void fill(float value);
  // Stores x and answers the input of `lag` samples ago, linearly interpolated. [audio-thread]
  float push(float x);

 private:
  std::vector<float> buffer_;
  std::size_t mask_;
  std::size_t write_pos_ = 0;
  float lag_;
};

}  // namespace free_dsp

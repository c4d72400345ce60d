#pragma once
// Block-controlled crusher: smoothed controls updated once per 32-sample block,
// per-sample ramps of gain and mix inside the block, and an optional gain
// normalisation by an envelope follower or by centre-tracking peak followers.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "free_dsp/crush.hpp"

namespace free_dsp {

class Chain {
 public:
  static constexpr std::size_t BLOCK = 32;

  enum Link : std::uint8_t { Mono = 0, Independent = 1, Linked = 2 };

  // Gain 1, drive 1, bits 4, smoothness 0, mix 1, release 0.115 s, link Linked,
  // normalise off, bipolar off, centre tracking on. [main-thread]
  explicit Chain(float rate);

  // Targets; they take effect through tick(). [audio-thread]
  void set_gain(float gain) { gain_.target = gain; }
  void set_drive(float drive) { log_drive_.target = std::log10(drive); }
  void set_bits(float bits) { bits_.target = bits; }
  void set_smoothness(float smoothness) { smoothness_.target = smoothness; }
  void set_mix(float mix) { mix_.target = mix; }
  void set_release(float seconds) { release_ = seconds; }
  void set_link(Link link) { link_ = link; }
  void set_normalise(bool on) { normalise_ = on; }
  void set_bipolar(bool on) { bipolar_ = on; }
  void set_centre_tracking(bool on) { centre_tracking_ = on; }

  // Once per 32-sample block, before its samples: moves the smoothed controls
  // (10 ms), prepares the quantiser and the block's gain and mix ramps. [audio-thread]
  void tick();
  // Clears the followers and lets every control reach its target. [audio-thread]
  void reset();
  // Crushes a mono block in place; offset is its position within the current
  // 32-sample block, so ramps continue across calls. [audio-thread]
  void run_one(std::span<float> samples, std::size_t offset);
  // The same on a stereo pair (the shorter length is used), channels treated as
  // the link setting says. [audio-thread]
  void run_two(std::span<float> left, std::span<float> right, std::size_t offset);

  const Prepared& prepared() const { return prepared_; }

 private:
  struct Smoothed {
    float current;
    float target;
  };
  struct Ramp {
    float start = 0.0f;
    float step = 0.0f;
    float at(std::size_t r) const { return start + float(r) * step; }
  };
  // Envelope and upper/lower followers of one detection channel.
  struct Detector {
    float envelope = 0.0f;
    float upper = 0.0f;
    float lower = 0.0f;
  };

  float crush_one(Detector& d, float x, float ramped_gain);
  void follow(Detector& d, float level_source, float a, float b);
  float crush_with(const Detector& d, float x, float ramped_gain) const;

  Prepared prepared_;
  std::array<Detector, 2> detectors_{};
  float decay_ = 0.0f;
  float attack_ = 0.0f;
  float rate_;
  float coefficient_;
  Smoothed gain_{1.0f, 1.0f};
  Smoothed log_drive_{0.0f, 0.0f};
  Smoothed bits_{4.0f, 4.0f};
  Smoothed smoothness_{0.0f, 0.0f};
  Smoothed mix_{1.0f, 1.0f};
  Ramp gain_ramp_{1.0f, 0.0f};
  Ramp mix_ramp_{1.0f, 0.0f};
  float release_ = 0.115f;
  float applied_release_ = 0.115f;
  std::uint8_t link_ = Linked;
  std::uint8_t normalise_ = 0;
  std::uint8_t bipolar_ = 0;
  std::uint8_t centre_tracking_ = 1;
};

}  // namespace free_dsp

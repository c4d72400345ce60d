#pragma once
// The interface every product engine implements. The plug-in shell owns one
// engine per active instance and drives it from the host's audio thread; the
// engine–editor link feeds it parameter values and reads its telemetry through
// the sinks below. Nothing here knows CLAP.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lattica {

// Position of a parameter in the product's table (0 .. count − 1).
using ParamIndex = std::uint32_t;

// Receives the engine's observation frame: a run of 32-bit words that stays
// valid only during the call. Implementations must not allocate. [audio-thread]
class FrameSink {
 public:
  virtual void frame(std::span<const std::uint32_t> words) = 0;

 protected:
  ~FrameSink() = default;
};

// Receives meter slots as (slot, pair of non-negative floats). Slots above 3 are
// ignored by the telemetry tap. Implementations must not allocate. [audio-thread]
class MeterSink {
 public:
  virtual void meter(std::uint32_t slot, std::array<float, 2> pair) = 0;

 protected:
  ~MeterSink() = default;
};

// Receives live engine value words; the telemetry tap keeps the first 16.
// Implementations must not allocate. [audio-thread]
class ValueSink {
 public:
  virtual void values(std::span<const std::uint32_t> words) = 0;

 protected:
  ~ValueSink() = default;
};

// Receives samples an engine wants to show on a scope of its own. No engine of
// this system reports any; the telemetry tap builds its scope from the output.
class ScopeSink {
 public:
  virtual void samples(std::span<const float> samples) = 0;

 protected:
  ~ScopeSink() = default;
};

// A product engine. Slot order is fixed: set_param, process, reset, frame,
// meters, values, scope, tail, process_with_sidechain. Every operation runs on
// the thread that owns the engine, which is the host's audio thread while the
// instance is active, and none may allocate, lock or wait.
class Engine {
 public:
  virtual ~Engine() = default;

  // [audio-thread] Stores the plain value (already clamped) of parameter
  // `index`. Indices beyond the engine's table are ignored.
  virtual void set_param(ParamIndex index, float value) = 0;

  // [audio-thread] Processes in place `channels.size()` buffers (0, 1 or 2) of
  // `frames` samples each: the sub-range of one event batch.
  virtual void process(std::span<float* const> channels, std::size_t frames) = 0;

  // [audio-thread] Forgets all signal history (filters, analysis, smoothing)
  // without touching parameter values.
  virtual void reset() = 0;

  // [audio-thread] Hands the latest observation frame to `sink`; called once
  // per processed block. An engine without a frame reports nothing.
  virtual void frame(FrameSink& sink) = 0;

  // [audio-thread] Reports up to four meter slots to `sink`. Reports nothing
  // unless overridden.
  virtual void meters(MeterSink& sink) { (void)sink; }

  // [audio-thread] Reports up to 16 live value words to `sink`. Reports nothing
  // unless overridden.
  virtual void values(ValueSink& sink) { (void)sink; }

  // [audio-thread] Optional scope hook. Reports nothing unless overridden.
  virtual void scope(ScopeSink& sink) { (void)sink; }

  // [audio-thread] How many samples the output may keep sounding above -90
  // dBFS once the input falls silent, for the current parameter values: what
  // hosts keep processing for after a clip ends. 0 unless overridden.
  virtual std::uint32_t tail() const { return 0; }

  // [audio-thread] As process(), with the host's sidechain input for the same
  // samples: `sidechain` holds 0, 1 or 2 read-only buffers of `frames`
  // samples (none when the host connects nothing). Engines that listen to no
  // sidechain keep this default, which ignores it.
  virtual void process_with_sidechain(std::span<float* const> channels, std::span<const float* const> sidechain,
                                      std::size_t frames) {
    (void)sidechain;
    process(channels, frames);
  }
};

}  // namespace lattica

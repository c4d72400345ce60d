/*
 * Tests PeakDetector and spectrum::peaks. Most tests either push sines through an Stft and call
 * detect on each frame, or build packed spectra by hand (x[0] DC, x[2k] and x[2k + 1] the real and
 * imaginary parts of bin k) with chosen frame times. They check refinement by magnitude ratio and
 * by phase advance, the smoothed power and its decay, the mean and threshold, confidence, settling
 * and skipped silent frames, window changes and allocation. FormulaDetector restates detection one
 * bin at a time as the oracle the vector and portable paths must match. The last two tests run
 * spectrum::peaks on Hann-windowed sums of cosines.
 */
#include "free_dsp/detector.hpp"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "free_dsp/spectrum.hpp"
#include "test_support/alloc_counter.hpp"

namespace {

using free_dsp::Peak;
using free_dsp::PeakDetector;
using free_dsp::SpectrumFrame;
using free_dsp::Stft;

constexpr float RATE = 48000.0f;
// One bin is RATE / N = 23.4375 Hz, so bin 100 is 2343.75 Hz.
constexpr std::size_t N = 2048;

std::vector<float> sine(double bins, double amplitude, std::size_t length, std::size_t window = N) {
  std::vector<float> x(length);
  for (std::size_t i = 0; i < length; ++i) {
    // bins counts cycles per window, so a whole number lands on a bin centre; 0.3 is a starting
    // phase in radians.
    x[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * bins * double(i) / double(window) + 0.3));
  }
  return x;
}

// Runs the signal through the analyser and the detector; answers the last frame's peaks.
std::vector<Peak> detect_all(Stft& stft, PeakDetector& detector, const std::vector<float>& x) {
  stft.push(x, [&](const SpectrumFrame& f) { detector.detect(f, RATE); });
  // Only the last frame's peaks remain in the detector.
  return {detector.peaks().begin(), detector.peaks().end()};
}

TEST(PeakDetector, SineOnABinIsReadWithItsFrequencyAndAmplitude) {
  // Largest window N, up to 4 overlapping frames, window N and hop 512: overlap exactly 4.
  Stft stft(N, 4, N, 512);
  PeakDetector detector(N);
  const auto peaks = detect_all(stft, detector, sine(100.0, 0.5, 8192));
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0].frequency, 2343.75f, 0.01f);
  EXPECT_NEAR(peaks[0].amplitude, 0.5f, 0.5f * 1e-3f);
  EXPECT_NEAR(peaks[0].confidence, 1.0f, 1e-3f);
}

// The same two tones at 48 kHz (window 2048) and at 96 kHz (window 4096, twice
// the bins, the upper half empty): with the mean spanning the same 1023 bins
// of 0 .. 24 kHz the weaker tone's level, and so its confidence, is the same;
// over every bin the empty half lowers the mean by 3 dB and raises it.
TEST(PeakDetector, AMeanOverAFixedBandReadsTheSameLevelsAtEveryRate) {
  // One second of 440 Hz at 0.5 plus 1234 Hz at 0.05; answers the weak tone's confidence from the
  // last frame that reported it, or -1 if none did.
  const auto weak_confidence = [](float rate, std::size_t window, std::size_t mean_bins) {
    Stft stft(window, 4, window, window / 4);
    PeakDetector detector(window);
    detector.threshold = 4.0f;
    detector.set_mean_bins(mean_bins);
    std::vector<float> x(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = double(i) / rate;
      x[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.05 * std::sin(2.0 * std::numbers::pi * 1234.0 * t));
    }
    float confidence = -1.0f;
    stft.push(x, [&](const SpectrumFrame& f) {
      detector.detect(f, rate);
      for (const Peak& p : detector.peaks()) {
        if (std::abs(p.frequency - 1234.0f) < 10.0f) confidence = p.confidence;
      }
    });
    return confidence;
  };
  const float at_48k = weak_confidence(48000.0f, 2048, 0);
  ASSERT_GT(at_48k, 0.05f);
  ASSERT_LT(at_48k, 0.9f);  // between the threshold and 12 dB above it
  // At 96 kHz with window 4096 a bin is again 23.4375 Hz, so 1024 bins cover the same 0 .. 24 kHz
  // as the whole 48 kHz half spectrum.
  EXPECT_NEAR(weak_confidence(96000.0f, 4096, 1024), at_48k, 0.01f);
  EXPECT_GT(weak_confidence(96000.0f, 4096, 0), at_48k + 0.1f);
  // Bins beyond the Nyquist frequency count as empty: 2048 bins at 48 kHz
  // read as 4096 at 96 kHz do.
  EXPECT_NEAR(weak_confidence(48000.0f, 2048, 2048), weak_confidence(96000.0f, 4096, 0), 0.01f);
}

TEST(PeakDetector, SineBetweenBinsIsRefinedByPhaseOrByRatio) {
  struct Case {
    std::size_t hop;
    double bins;
    float tolerance_bins;  // phase path: a tiny fraction of a bin; ratio path: coarser
  } cases[] = {
      {512, 100.3, 0.002f}, {512, 250.77, 0.002f}, {256, 40.5, 0.002f},
      {1024, 100.3, 0.03f}, {2048, 250.77, 0.03f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hop " << c.hop << ", bin " << c.bins);
    // Hop 256 needs overlap 8, hence the larger ring; hops 512 and 256 are within a quarter of the
    // window and take the phase path, 1024 and 2048 the ratio path.
    Stft stft(N, 8, N, c.hop);
    PeakDetector detector(N);
    const auto peaks = detect_all(stft, detector, sine(c.bins, 0.25, 8192));
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].frequency / (RATE / N), c.bins, c.tolerance_bins);
    // Amplitude stays within 2% between bins because detect divides out the window's response at
    // the refined offset.
    EXPECT_NEAR(peaks[0].amplitude, 0.25f, 0.25f * 0.02f);
  }
}

TEST(PeakDetector, SilenceNeverYieldsPeaksAndPowerDecaysByAFifth) {
  Stft stft(N, 4, N, 512);
  PeakDetector detector(N);
  const std::vector<float> silence(6000, 0.0f);
  stft.push(silence, [&](const SpectrumFrame& f) {
    detector.detect(f, RATE);
    EXPECT_TRUE(detector.peaks().empty());
    // An all-zero frame leaves the mean exactly 0, and no peak can pass with a zero previous mean.
    EXPECT_EQ(detector.mean(), 0.0f);
  });

  // A steady tone, then silence: once the window holds only silence the smoothed
  // power falls by exactly 0.2 per frame.
  detect_all(stft, detector, sine(100.0, 0.5, 8192));
  ASSERT_FALSE(detector.peaks().empty());
  // N zeros fill the whole window, so every frame from here on is all zeros.
  detect_all(stft, detector, std::vector<float>(N, 0.0f));
  float last = detector.smoothed_power()[100];
  for (int frame = 0; frame < 4; ++frame) {
    detect_all(stft, detector, std::vector<float>(512, 0.0f));
    EXPECT_TRUE(detector.peaks().empty());
    // smoothed += 0.8 (p - smoothed), so with p = 0 each frame keeps a fifth of the previous
    // value.
    EXPECT_FLOAT_EQ(detector.smoothed_power()[100], 0.2f * last);
    last = detector.smoothed_power()[100];
  }

  detector.restart();
  // Both are restarted so detector and analyser begin again together.
  stft.restart();
  EXPECT_EQ(detector.mean(), 0.0f);
  EXPECT_EQ(detector.smoothed_power()[100], 0.0f);
}

TEST(PeakDetector, SettlesInSilenceAndSkippedFramesChangeNothing) {
  // Settled only once every smoothed bin has decayed to zero; frames skipped
  // while settled leave the next detection as all-zero frames would.
  Stft stft(N, 4, N, 512);
  PeakDetector detected(N);
  // A new detector has nothing smoothed and counts as settled.
  EXPECT_TRUE(detected.settled());
  detect_all(stft, detected, sine(100.0, 0.5, 8192));
  std::size_t frames = 0;
  // The 1000-frame cap turns a detector that never settles into a failure instead of a hang.
  while (!detected.settled() && frames < 1000) {
    detect_all(stft, detected, std::vector<float>(512, 0.0f));
    EXPECT_TRUE(frames < 4 || detected.peaks().empty());
    ++frames;
  }
  ASSERT_TRUE(detected.settled());
  EXPECT_GT(frames, 20u) << "the smoothed power decays by a fifth per frame";
  for (float p : detected.smoothed_power()) ASSERT_EQ(p, 0.0f);
  {
    // With denormals flushed (as the plug-in runs) the decay stops just above
    // the smallest normal float; that is settled too.
    Stft flushed_stft(N, 4, N, 512);
    PeakDetector flushed(N);
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);
    detect_all(flushed_stft, flushed, sine(100.0, 0.5, 8192));
    std::size_t n = 0;
    while (!flushed.settled() && n < 1000) {
      detect_all(flushed_stft, flushed, std::vector<float>(512, 0.0f));
      ++n;
    }
    const float largest = *std::max_element(flushed.smoothed_power().begin(), flushed.smoothed_power().end());
    // The saved control word is restored before any assertion can leave the test early.
    _mm_setcsr(saved);
    EXPECT_LT(n, 1000u);
    // The smallest normal float is about 1.18e-38, so 2e-38 is just above it.
    EXPECT_LT(largest, 2e-38f);
  }

  // Copy of the settled detector: detected is fed an explicit zero frame while skipped only learns
  // the time through skip_silent_frames.
  PeakDetector skipped = detected;
  for (std::uint64_t gap : {std::uint64_t(512), std::uint64_t(4096)}) {
    const std::vector<float> zero(N, 0.0f);
    // Gap 512 is one hop past the last frame; 4096 is two whole windows.
    const std::uint64_t time = stft.done() * 512 + gap;
    detected.detect(SpectrumFrame{zero, N, 0, time}, RATE);
    skipped.skip_silent_frames(time);
    EXPECT_TRUE(skipped.settled());
    // A tone right after the skipped frames is read alike.
    const std::vector<float> tone = [&] {
      std::vector<float> x = sine(100.3, 0.5, N);
      std::vector<float> spectrum(x);
      // Uses the analyser's own Hann table and the packed FFT, so the tone looks like an Stft
      // frame.
      for (std::size_t i = 0; i < N; ++i) spectrum[i] *= stft.window_table()[i];
      free_dsp::RealPackedFft(N).forward(spectrum);
      return spectrum;
    }();
    // Two tone frames 512 apart, so the second is eligible for the phase path against the first;
    // both detectors must give identical peaks.
    for (int repeat = 0; repeat < 2; ++repeat) {
      detected.detect(SpectrumFrame{tone, N, 0, time + 512 * std::uint64_t(repeat + 1)}, RATE);
      skipped.detect(SpectrumFrame{tone, N, 0, time + 512 * std::uint64_t(repeat + 1)}, RATE);
    }
    ASSERT_EQ(detected.peaks().size(), skipped.peaks().size());
    ASSERT_FALSE(detected.peaks().empty());
    for (std::size_t i = 0; i < detected.peaks().size(); ++i) {
      EXPECT_EQ(detected.peaks()[i].frequency, skipped.peaks()[i].frequency);
      EXPECT_EQ(detected.peaks()[i].amplitude, skipped.peaks()[i].amplitude);
    }
    EXPECT_FALSE(detected.settled());
    // Both are restarted, so the next gap starts them from the same state.
    detected.restart();
    skipped.restart();
  }
}

// A hand-made packed spectrum of magnitudes (zero phase), fed twice so that the
// second frame has a previous mean; frames 2048 samples apart use the ratio path.
std::vector<Peak> detect_magnitudes(PeakDetector& detector, const std::vector<float>& magnitudes,
                                    int repeats = 2) {
  // DC and Nyquist stay zero; frames are n samples apart, over a quarter window, so only the ratio
  // path applies.
  const std::size_t n = magnitudes.size() * 2;
  std::vector<float> spectrum(n, 0.0f);
  for (std::size_t k = 1; k < magnitudes.size(); ++k) spectrum[2 * k] = magnitudes[k];
  for (int r = 0; r < repeats; ++r) {
    detector.detect(SpectrumFrame{spectrum, n, std::uint64_t(r), std::uint64_t(r + 1) * n}, RATE);
  }
  return {detector.peaks().begin(), detector.peaks().end()};
}

// Packed spectrum with the given magnitudes; bin `turned` gets phase `phase`.
std::vector<float> packed(const std::vector<float>& magnitudes, std::size_t turned = 0, float phase = 0.0f) {
  std::vector<float> spectrum(magnitudes.size() * 2, 0.0f);
  for (std::size_t k = 1; k < magnitudes.size(); ++k) {
    // Only bin turned gets a phase; every other bin is real and positive.
    const float angle = k == turned ? phase : 0.0f;
    spectrum[2 * k] = magnitudes[k] * std::cos(angle);
    spectrum[2 * k + 1] = magnitudes[k] * std::sin(angle);
  }
  return spectrum;
}

TEST(PeakDetector, PhasePathOnlyForCloseAndStrongPreviousFrames) {
  using free_dsp::hann_response;
  // A lobe whose magnitudes put the ratio estimate at bin 100.3 exactly, while its
  // phase advances as a partial at bin 100.1 would.
  std::vector<float> floor(N / 2, 1.0f);
  std::vector<float> lobe = floor;
  lobe[99] = 1000.0f * hann_response(1.3f);
  lobe[100] = 1000.0f * hann_response(0.3f);
  lobe[101] = 1000.0f * hann_response(0.7f);
  // Bin 100's centre advances 2 pi 100 512 / 2048 = 50 pi over a hop; a partial at 100.1 advances
  // 0.05 pi more after reducing modulo 2 pi, and 0.05 pi * 2048 / (2 pi 512) = 0.1 bins.
  const float turn = [](double dt) { return float(std::fmod(2.0 * std::numbers::pi * 100.1 * dt / N, 2.0 * std::numbers::pi)); }(512);
  struct Step {
    const char* name;
    std::uint64_t time;
    std::vector<float> spectrum;
    float expected_bins;  // NaN: no peak
  } steps[] = {
      {"floor only", 2048, packed(floor), NAN},
      {"lobe appears: previous bin too weak, ratio path", 2560, packed(lobe), 100.3f},
      {"hop 512 later, phase path", 3072, packed(lobe, 100, turn), 100.1f},
      {"same time again: dt 0, ratio path", 3072, packed(lobe, 100, turn), 100.3f},
      {"1024 later, over a quarter window: ratio path", 4096, packed(lobe), 100.3f},
  };
  PeakDetector detector(N);
  std::uint64_t index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The frame index counts up per step, while times come from the table.
    detector.detect(SpectrumFrame{step.spectrum, N, index++, step.time}, RATE);
    if (std::isnan(step.expected_bins)) {
      EXPECT_TRUE(detector.peaks().empty());
      continue;
    }
    ASSERT_EQ(detector.peaks().size(), 1u);
    EXPECT_NEAR(detector.peaks()[0].frequency / (RATE / N), step.expected_bins, 1e-3f);
    // The amplitude divides out the response at the ratio offset 0.3 on both paths, leaving 4 *
    // 1000 / N.
    EXPECT_NEAR(detector.peaks()[0].amplitude, 1000.0f * 4.0f / N, 1e-4f);
  }
}

TEST(PeakDetector, HandMadeShapes) {
  using free_dsp::hann_response;
  const float m = 100.0f;
  struct Bump {
    std::size_t at;
    std::vector<float> values;  // magnitudes from bin `at` on
  };
  struct Case {
    const char* name;
    std::vector<Bump> bumps;
    std::vector<float> expected_bins;  // fine frequencies in bins, ascending
  } cases[] = {
      {"bin-centred Hann lobe", {{399, {m / 2, m, m / 2}}}, {400.0f}},
      {"two equal maxima: the lower bin wins",
       {{499, {m * hann_response(1.5f), m * hann_response(0.5f), m * hann_response(0.5f),
               m * hann_response(1.5f)}}},
       {500.5f}},
      {"broad noise hump", {{600, {0.8f * m, 0.9f * m, m, 0.95f * m, 0.85f * m}}}, {}},
      {"below bin 2", {{0, {m / 2, m, m / 2}}}, {}},
      {"above bin N/2 - 3", {{1021, {m / 2, m, m / 2}}}, {}},
      {"at the edges of the search", {{1, {m / 2, m, m / 2}}, {1019, {m / 2, m, m / 2}}}, {2.0f, 1020.0f}},
  };
  // The search covers bins 2 .. N/2 - 3 (1021 here) because each candidate is compared with two
  // bins on each side, as FormulaDetector's loop shows; bumps peaking at bin 1 or 1022 are never
  // reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> magnitudes(N / 2, 1.0f);
    for (const Bump& b : c.bumps) {
      for (std::size_t i = 0; i < b.values.size(); ++i) magnitudes[b.at + i] = b.values[i];
    }
    PeakDetector detector(N);
    const auto peaks = detect_magnitudes(detector, magnitudes);
    ASSERT_EQ(peaks.size(), c.expected_bins.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      EXPECT_NEAR(peaks[i].frequency / (RATE / N), c.expected_bins[i], 1e-3f);
      // Confidence 1 because these bumps stand far above the floor of 1 and a centred lobe m/2, m,
      // m/2 fits the shape test.
      EXPECT_NEAR(peaks[i].confidence, 1.0f, 1e-3f);
    }
  }
}

TEST(PeakDetector, ThresholdOf30DbAndConfidenceRamp) {
  // A steady lobe holds a third of the power of its three bins, so it can never
  // stand 30 dB above a mean that includes it (N = 2048); a rising signal, judged
  // against the previous frame's mean, can.
  const std::size_t bins[] = {100, 200, 300, 400, 500, 600};
  const float magnitudes[] = {10.0f, 20.0f, 40.0f, 60.0f, 150.0f, 300.0f};
  const std::vector<float> floor(N / 2, 1.0f);
  std::vector<float> rise = floor;
  for (std::size_t i = 0; i < 6; ++i) {
    rise[bins[i]] = magnitudes[i];
    rise[bins[i] - 1] = rise[bins[i] + 1] = magnitudes[i] / 2;
  }
  PeakDetector detector(N);
  detector.threshold = 30.0f;
  const auto quiet = packed(floor);
  detector.detect(SpectrumFrame{quiet, N, 0, N}, RATE);
  // Levels are judged against the previous frame's mean, so it is read before the loud frame; the
  // floor frame leaves 0.8 in each bin and a mean of 0.8.
  const float previous_mean = detector.mean();
  const auto loud = packed(rise);
  detector.detect(SpectrumFrame{loud, N, 1, 2 * N}, RATE);
  const auto peaks = detector.peaks();

  std::size_t found = 0, partial = 0, full = 0, rejected = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    // Example: magnitude 60 smooths to 0.8 + 0.8 (3600 - 0.8) = 2880.16, a level of 10
    // log10(3600.2) = 35.56 dB and confidence 0.46; magnitudes 10 and 20 fall below 30 dB, and 150
    // and 300 exceed 42 dB for full confidence.
    const float level = 10.0f * std::log10(detector.smoothed_power()[bins[i]] / previous_mean);
    if (level < 30.0f) {
      ++rejected;
      continue;
    }
    ASSERT_LT(found, peaks.size());
    EXPECT_NEAR(peaks[found].frequency / (RATE / N), float(bins[i]), 1e-3f);
    const float want = std::min(1.0f, (level - 30.0f) / 12.0f);
    EXPECT_NEAR(peaks[found].confidence, want, 1e-3f) << "level " << level;
    (want < 1.0f ? partial : full) += 1;
    ++found;
  }
  EXPECT_EQ(peaks.size(), found);
  // The table above must exercise all three outcomes.
  EXPECT_GT(rejected, 0u);
  EXPECT_GT(partial, 0u);
  EXPECT_GT(full, 0u);
}

TEST(PeakDetector, DenseCombStaysWithinAQuarterOfTheWindow) {
  constexpr std::size_t n = 64;
  std::vector<float> magnitudes(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) magnitudes[k] = (k % 3 == 0) ? 40.0f : 20.0f;
  // Bins of 40 at every third index from 0 over a floor of 20; n / 4 = 16 caps the count.
  PeakDetector detector(n);
  const auto peaks = detect_magnitudes(detector, magnitudes);
  // Teeth at 3, 6, ... 27 lie in the searched bins 2 .. 29.
  EXPECT_EQ(peaks.size(), 9u);
  EXPECT_LE(peaks.size(), n / 4);
  // Peaks come out in ascending bin order.
  for (std::size_t i = 1; i < peaks.size(); ++i) EXPECT_LT(peaks[i - 1].frequency, peaks[i].frequency);
}

TEST(PeakDetector, SetWindowStartsOverWithTheSmallerWindow) {
  PeakDetector detector(N);
  detector.threshold = 6.0f;
  std::vector<float> magnitudes(N / 2, 1.0f);
  magnitudes[99] = magnitudes[101] = 50.0f;
  magnitudes[100] = 100.0f;
  detect_magnitudes(detector, magnitudes);
  ASSERT_EQ(detector.peaks().size(), 1u);
  detector.set_window(1024);
  EXPECT_EQ(detector.window(), 1024u);
  // set_window resizes to the new half window and clears peaks, but keeps the threshold.
  EXPECT_EQ(detector.smoothed_power().size(), 512u);
  EXPECT_TRUE(detector.peaks().empty());
  EXPECT_EQ(detector.threshold, 6.0f);
  magnitudes.resize(512);
  // Half of 1024 is 512 magnitudes, matching the new window.
  EXPECT_EQ(detect_magnitudes(detector, magnitudes).size(), 1u);
}

// The detection formulas one bin at a time, with the mean summed in bin order:
// the oracle for the vector passes and the shortcuts around the logarithms.
struct FormulaDetector {
  // smoothed holds one power per bin of the half window; previous holds the whole last packed
  // frame.
  explicit FormulaDetector(std::size_t n) : n(n), smoothed(n / 2), previous(n) {}

  void detect(const std::vector<float>& x, std::uint64_t time) {
    const std::size_t half = n / 2;
    std::vector<float> a(half);
    float sum = 0.0f;
    for (std::size_t k = 0; k < half; ++k) {
      const float p = k == 0 ? x[0] * x[0] : x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
      a[k] = std::sqrt(p);
      smoothed[k] = smoothed[k] + 0.8f * (p - smoothed[k]);
      // The mean leaves out the DC bin, hence half - 1 below.
      if (k >= 1) sum += smoothed[k];
    }
    peaks.clear();
    const std::uint64_t dt = time - previous_time;
    // The phase path needs a previous frame and a time step greater than 0 and no more than a
    // quarter window; example n 2048 allows dt up to 512.
    const bool phase = has_previous && dt != 0 && 4 * dt <= n;
    has_previous = true;
    previous_time = time;
    const float m0 = mean;
    mean = sum / float(half - 1);
    // Nothing is reported while the previous mean is 0, which holds on the first frame and after
    // silence.
    for (std::size_t k = 2; m0 > 0.0f && k + 3 <= half; ++k) {
      if (!(a[k] > 0.0f && a[k - 1] < a[k] && a[k - 2] < a[k] && a[k + 1] <= a[k] && a[k + 2] <= a[k])) continue;
      const float P = std::fmax(std::fmax(smoothed[k - 1], smoothed[k]), smoothed[k + 1]);
      const float level = 10.0f * std::log10(P / m0);
      // Example: n 2048 gives floor 0.512 and a minimum power of 0.262144, the value the threshold
      // test below checks against.
      const float floor = float(n) * 0.001f * 0.25f;
      if (P < floor * floor || level < threshold) continue;
      const float L = a[k - 1], R = a[k + 1];
      const float r = std::max(L, R) / a[k];
      // Example: r = 0.5 (a centred lobe m/2, m, m/2) gives delta 0; r = 1 (two equal maxima)
      // gives 0.5.
      const float delta = (2.0f * r - 1.0f) / (r + 1.0f);
      const float d = std::clamp(delta, 0.0f, 0.5f);
      const float e = free_dsp::hann_response(d + 1.0f) / free_dsp::hann_response(d);
      const float E = std::fabs(20.0f * std::log10(std::max(std::min(L, R) / a[k], 1e-12f) / e));
      // E is the dB gap between the smaller neighbour and what the lobe shape predicts; E up to
      // 1.5 gives shape 1, E of 3 or more gives 0.
      const float shape = std::clamp(2.0f - E / 1.5f, 0.0f, 1.0f);
      if (shape <= 0.0f) continue;
      if (peaks.size() == n / 4) break;
      // The offset points toward the larger neighbour.
      const float o = L < R ? delta : -delta;
      float f = float(k) + o;
      const float qr = previous[2 * k], qi = previous[2 * k + 1];
      // Only when the previous magnitude in this bin exceeds a quarter of the current one (power
      // ratio 1/16).
      if (phase && qr * qr + qi * qi > a[k] * a[k] * 0.0625f) {
        const float cr = x[2 * k], ci = x[2 * k + 1];
        // The angle of current times conjugate of previous is the phase advance, minus the advance
        // the bin centre would make over dt.
        const float dev = std::atan2(ci * qr - cr * qi, cr * qr + ci * qi) -
                          6.2831855f * float(k) * float(dt) / float(n);
        // Wraps the deviation into [-pi, pi).
        const float wrapped = dev - 6.2831855f * std::floor((dev + 3.1415927f) / 6.2831855f);
        f = float(k) + wrapped * float(n) / (6.2831855f * float(dt));
      }
      // Confidence rises linearly from 0 at the threshold to 1 at 12 dB above it, times the shape
      // factor.
      peaks.push_back(Peak{f * RATE / float(n), (4.0f * a[k] / float(n)) / free_dsp::hann_response(o),
                           shape * std::min(1.0f, (level - threshold) / 12.0f)});
    }
    // Copies the frame for the next call's phase comparison.
    previous = x;
  }

  std::size_t n;
  std::vector<float> smoothed, previous;
  std::vector<Peak> peaks;
  bool has_previous = false;
  std::uint64_t previous_time = 0;
  float mean = 0.0f;
  float threshold = 0.0f;
};

// Frames of random sinusoids over a noise floor, with levels spread across the
// thresholds below (two frames in four 80 dB down, so that the next one stands
// far above the mean it is judged against), and random phases.
std::vector<std::vector<float>> random_frames(std::size_t n, unsigned seed, std::size_t count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::vector<float>> frames;
  for (std::size_t f = 0; f < count; ++f) {
    std::vector<float> x(n);
    // Noise of up to 0.2 either way on every value.
    for (float& v : x) v = (unit(rng) - 0.5f) * 0.4f;
    // n / 64 lobes per frame, but at least one (n 12 and 36 give one).
    for (std::size_t s = 0; s < std::max<std::size_t>(n / 64, 1); ++s) {
      // k falls in 2 .. n/2 - 4, so its lobe spans k - 1 .. k + 1 inside the half spectrum.
      const std::size_t k = 2 + std::size_t(unit(rng) * float(n / 2 - 5));
      // Lobe levels from 1 to 10^4, spread evenly in dB over 80 dB.
      const float level = std::pow(10.0f, unit(rng) * 4.0f);
      const float angle = unit(rng) * 6.2831855f;
      for (int j = -1; j <= 1; ++j) {
        const float m = level * (j == 0 ? 1.0f : 0.5f + 0.1f * unit(rng));
        x[2 * (k + std::size_t(j))] += m * std::cos(angle);
        x[2 * (k + std::size_t(j)) + 1] += m * std::sin(angle);
      }
    }
    // Frames 1 and 2 of every four are scaled down by 1e-4.
    if (f % 4 == 1 || f % 4 == 2) {
      for (float& v : x) v *= 1e-4f;
    }
    frames.push_back(std::move(x));
  }
  return frames;
}

TEST(PeakDetector, VectorPathsAgreeWithTheFormulas) {
  // Windows with and without whole vectors of bins; thresholds from below the
  // noise to above most peaks; frames a quarter window apart (phase path).
  for (const std::size_t n : {std::size_t(2048), std::size_t(64), std::size_t(36), std::size_t(12)}) {
    for (const float threshold : {-20.0f, 0.0f, 6.0f, 30.0f}) {
      SCOPED_TRACE(testing::Message() << "window " << n << ", threshold " << threshold);
      PeakDetector fast(n), portable(n);
      portable.use_portable_loops();
      FormulaDetector formula(n);
      fast.threshold = portable.threshold = formula.threshold = threshold;
      std::size_t seen = 0;
      // The seed differs for each window and threshold.
      const auto frames = random_frames(n, unsigned(n) + unsigned(threshold + 100.0f), 12);
      for (std::size_t f = 0; f < frames.size(); ++f) {
        // Frames exactly a quarter window apart: 4 dt = n, the largest step the phase path
        // accepts.
        const std::uint64_t time = (f + 1) * (n / 4);
        fast.detect(SpectrumFrame{frames[f], n, f, time}, RATE);
        portable.detect(SpectrumFrame{frames[f], n, f, time}, RATE);
        formula.detect(frames[f], time);
        EXPECT_EQ(fast.mean(), portable.mean());
        // Relative tolerance because the formula sums in bin order and the vector paths do not.
        EXPECT_NEAR(fast.mean(), formula.mean, 1e-5f * formula.mean);
        ASSERT_EQ(fast.peaks().size(), portable.peaks().size());
        ASSERT_EQ(fast.peaks().size(), formula.peaks.size()) << "frame " << f;
        for (std::size_t k = 0; k < n / 2; ++k) {
          ASSERT_EQ(fast.smoothed_power()[k], formula.smoothed[k]) << "bin " << k;
          ASSERT_EQ(portable.smoothed_power()[k], formula.smoothed[k]) << "bin " << k;
        }
        for (std::size_t i = 0; i < formula.peaks.size(); ++i) {
          const Peak& p = fast.peaks()[i];
          const Peak& q = portable.peaks()[i];
          EXPECT_EQ(p.frequency, q.frequency);
          EXPECT_EQ(p.amplitude, q.amplitude);
          EXPECT_EQ(p.confidence, q.confidence);
          EXPECT_EQ(p.frequency, formula.peaks[i].frequency);
          EXPECT_EQ(p.amplitude, formula.peaks[i].amplitude);
          // The means differ only in the order of their sums.
          EXPECT_NEAR(p.confidence, formula.peaks[i].confidence, 1e-4f);
        }
        seen += formula.peaks.size();
      }
      if (n == 2048) {
        // At least 10 peaks in the 2048 runs, so the comparisons are not empty.
        EXPECT_GE(seen, 10u);
      }
    }
  }
}

TEST(PeakDetector, MeanOverAnyBandIsTheSumOfItsBinsOnBothPaths) {
  // Bands with and without whole vectors of bins, under, at and over half the
  // window: the mean is smoothed_sum() of the band's bins on either path.
  for (const std::size_t n : {std::size_t(2048), std::size_t(36)}) {
    for (const std::size_t bins : {std::size_t(2), std::size_t(8), std::size_t(9), std::size_t(17), std::size_t(19),
                                   std::size_t(300), std::size_t(1500)}) {
      SCOPED_TRACE(testing::Message() << "window " << n << ", mean over " << bins << " bins");
      PeakDetector fast(n), portable(n);
      portable.use_portable_loops();
      fast.set_mean_bins(bins);
      portable.set_mean_bins(bins);
      const auto frames = random_frames(n, unsigned(n + bins), 3);
      for (std::size_t f = 0; f < frames.size(); ++f) {
        fast.detect(SpectrumFrame{frames[f], n, f, (f + 1) * (n / 4)}, RATE);
        portable.detect(SpectrumFrame{frames[f], n, f, (f + 1) * (n / 4)}, RATE);
        const float expected =
            free_dsp::smoothed_sum(portable.smoothed_power().data(), std::min(bins, n / 2)) / float(bins - 1);
        EXPECT_EQ(fast.mean(), expected);
        EXPECT_EQ(portable.mean(), expected);
      }
    }
  }
}

TEST(PeakDetector, LevelDecisionAtTheThresholdIsTheLogarithms) {
  // A peak whose level equals the threshold is kept (with confidence 0); one
  // float step higher a threshold rejects it.
  std::vector<float> magnitudes(N / 2, 1.0f);
  magnitudes[99] = magnitudes[101] = 50.0f;
  magnitudes[100] = 100.0f;
  const auto spectrum = packed(magnitudes);
  for (const float scale : {1.0f, 3.7f, 1e-3f}) {
    std::vector<float> louder = spectrum;
    for (float& v : louder) v *= scale * 40.0f;
    PeakDetector base(N);
    base.threshold = -std::numeric_limits<float>::infinity();
    base.detect(SpectrumFrame{spectrum, N, 0, N}, RATE);
    // The copy shares base's history, so its frame is judged against base.mean().
    PeakDetector probe = base;
    probe.detect(SpectrumFrame{louder, N, 1, 2 * N}, RATE);
    const auto s = probe.smoothed_power();
    const float P = std::max({s[99], s[100], s[101]});
    // Below 0.262144 the power floor rejects the peak whatever the threshold, so the threshold has
    // nothing to decide.
    if (P < 0.262144f) continue;
    const float level = 10.0f * std::log10(P / base.mean());
    for (const auto& [threshold, kept] : {std::pair{level, true},
                                         std::pair{std::nextafter(level, 1e9f), false},
                                         std::pair{std::nextafter(level, -1e9f), true}}) {
      PeakDetector d = base;
      d.threshold = threshold;
      d.detect(SpectrumFrame{louder, N, 1, 2 * N}, RATE);
      EXPECT_EQ(d.peaks().size(), kept ? 1u : 0u) << "scale " << scale << ", threshold " << threshold;
    }
  }
}

TEST(PeakDetector, DetectDoesNotAllocate) {
  Stft stft(N, 4, N, 512);
  PeakDetector detector(N);
  const std::vector<float> x = sine(100.3, 0.5, 8192);
  // Frames and peaks come from the detector's own storage; any allocation in push or detect fails
  // the check.
  EXPECT_NO_ALLOC(stft.push(x, [&](const SpectrumFrame& f) { detector.detect(f, RATE); }));
  EXPECT_NO_ALLOC(detector.restart());
}

TEST(PeakDetectorDeathTest, RefusesWindowsOverItsOwn) {
  PeakDetector detector(N);
  EXPECT_DEATH(detector.set_window(4096), "window 4096 is over the detector's");
  std::vector<float> spectrum(1024);
  EXPECT_DEATH(detector.detect(SpectrumFrame{spectrum, 1024, 0, 512}, RATE),
               "spectrum length must equal the detector's window");
}

// Hann-windowed spectrum of a sum of sines.
std::vector<float> windowed_spectrum(std::size_t n, std::initializer_list<std::pair<double, double>> sines) {
  std::vector<float> x(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (auto [bins, amplitude] : sines) v += amplitude * std::cos(2.0 * std::numbers::pi * bins * double(i) / double(n));
    // Periodic Hann (divisor n) computed in double before the packed FFT.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
    x[i] = float(v * w);
  }
  free_dsp::RealPackedFft(n).forward(x);
  return x;
}

TEST(SpectrumPeaks, StrongestFirstWithinTheBand) {
  using free_dsp::spectrum::SpectralPeak;
  const auto spectrum = windowed_spectrum(N, {{50.25, 0.1}, {200.0, 0.5}, {400.5, 0.3}});
  const float bin = RATE / N;

  SpectralPeak out[8];
  // Peaks arrive strongest first, so the 0.1 tone at bin 50.25 comes last.
  const std::size_t count = free_dsp::spectrum::peaks(spectrum, out, RATE, 10.0f);
  ASSERT_EQ(count, 3u);
  const float want_bins[] = {200.0f, 400.5f, 50.25f};
  const float want_amplitudes[] = {0.5f, 0.3f, 0.1f};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i].frequency / bin, want_bins[i], 0.1f);
    EXPECT_NEAR(out[i].amplitude, want_amplitudes[i], want_amplitudes[i] * 0.1f);
  }

  SpectralPeak two[2];
  // Two slots keep the two strongest and drop the weakest.
  ASSERT_EQ(free_dsp::spectrum::peaks(spectrum, two, RATE, 10.0f), 2u);
  EXPECT_NEAR(two[0].amplitude, 0.5f, 0.05f);
  EXPECT_NEAR(two[1].amplitude, 0.3f, 0.03f);

  // 40 .. 300 bins exclude the tone at 400.5.
  ASSERT_EQ(free_dsp::spectrum::peaks_between(spectrum, out, RATE, 40 * bin, 300 * bin, 3.0f), 2u);
  EXPECT_NEAR(out[0].frequency / bin, 200.0f, 0.1f);
  EXPECT_NEAR(out[1].frequency / bin, 50.25f, 0.1f);
}

TEST(SpectrumPeaks, DegenerateInputsGiveNothing) {
  using free_dsp::spectrum::SpectralPeak;
  const auto spectrum = windowed_spectrum(N, {{200.0, 0.5}});
  SpectralPeak out[4];
  // An empty output span and a two-float spectrum (fewer than 4) both return 0 early.
  EXPECT_EQ(free_dsp::spectrum::peaks(spectrum, std::span<SpectralPeak>(), RATE, 0.0f), 0u);
  EXPECT_EQ(free_dsp::spectrum::peaks(std::span<const float>(spectrum.data(), 2), out, RATE, 0.0f), 0u);
  EXPECT_EQ(free_dsp::spectrum::peaks_between(spectrum, out, RATE, 5000.0f, 4000.0f, 0.0f), 0u);
  // NaN high saturates to index 0, leaving an empty band, while -1e30 and 1e30 saturate to the
  // whole spectrum.
  EXPECT_EQ(free_dsp::spectrum::peaks_between(spectrum, out, RATE, -1e30f, NAN, 0.0f), 0u);
  EXPECT_EQ(free_dsp::spectrum::peaks_between(spectrum, out, RATE, -1e30f, 1e30f, 0.0f), 1u);
  // An all-zero spectrum gives threshold 0, and no power exceeds it.
  EXPECT_EQ(free_dsp::spectrum::peaks(std::vector<float>(N, 0.0f), out, RATE, 0.0f), 0u);
}

}  // namespace

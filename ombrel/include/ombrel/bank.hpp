#pragma once
// The resonator bank: once per analysis frame it turns the detected peaks into
// at most 12 boost targets (two ratio boosts, weighted, snapped to a tuning grid
// or merged, ranked) and assigns them to 24 voice slots; every 32 samples it
// steers each voice (glide, partial following, damping, singing); every sample
// it runs the voices' resonators into the wet sums. All working storage is
// allocated by the constructor; nothing after it allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "free_dsp/detector.hpp"
#include "free_dsp/resonator.hpp"
#include "free_dsp/tracker.hpp"

namespace ombrel {

// One boost target: where a voice should ring and how strongly.
struct Target {
  double frequency = 0.0;         // Hz
  double weight = 0.0;            // 0 .. 1
  double amplitude = 0.0;         // linear amplitude of the source partial
  double grid_frequency = 0.0;    // the grid line it was snapped to, Hz
  double source_frequency = 0.0;  // weighted mean of the contributing candidates, Hz
  std::size_t peak_index = 0;     // the source peak in this frame's peak list
  double confidence = 0.0;        // the source peak's confidence
  double ratio = 1.0;             // the boost ratio that produced it
};

enum class VoiceState : std::uint8_t { Free = 0, Playing = 1, Releasing = 2, HandingOver = 3 };

struct TrackerLink {
  std::uint32_t linked = 0;  // 1 = linked
  std::uint32_t index = 0;   // tracker 0 .. 23
};

// One voice slot's control state: what it rings for and how it was chosen.
// Its resonators, levels, tuning and state live in its lane of the bank's
// voice lanes, read through Bank::voice_lanes() at Bank::lane_of(voice),
// Bank::voice_state() and Bank::resonator().
struct Voice {
  TrackerLink link;
  TrackerLink pending_link;  // taken over when a handover completes
  double target_frequency = 1000.0;  // Hz
  double grid_frequency = 1000.0;
  double ratio = 1.0;
  std::uint64_t hold_until = 0;  // sample count before which the voice cannot be stolen
  Target pending;
  std::uint32_t misses = 0;  // consecutive frames without a matching target
};

// The bank's voices as arrays, the only place their sound state lives: each
// voice in a lane of its own (Bank::lane_of). Per channel the resonator's coefficients, states
// and damping; per voice the resonators' tuning (clamped frequency and g,
// alike on both channels), the voice's own gliding frequency, level, level
// target and one-pole rate, handover step, weight, amplitude, state and
// singing flag. The lane of a free voice is silent: zero coefficients, states,
// level, level target and rate (its tuning and damping stay as last set). The
// steering's per-lane inputs and the inputs and lane sums of a run of up to one
// control block are kept here too.
struct VoiceLanes {
  static constexpr std::size_t LANES = 24;    // Bank::VOICES
  static constexpr std::size_t SAMPLES = 32;  // Bank::CONTROL_BLOCK
  double a1[2][LANES];
  double a2[2][LANES];
  double a3[2][LANES];
  double ic1[2][LANES];
  double ic2[2][LANES];
  double k[2][LANES];
  double tuning[LANES];     // the resonators' frequency after clamping, Hz
  double g[LANES];          // tan(pi tuning / rate)
  double frequency[LANES];  // the voice's own, Hz
  double level[LANES];      // linear output gain
  double level_target[LANES];
  // The level's one-pole rate (attack while below the target, else release),
  // chosen where the control block starts or the voice restarts: within a
  // block the level moves monotonically towards its target, so the loops
  // need not choose per sample.
  double level_rate[LANES];
  double handover_step[LANES];  // level decrement per sample while handing over
  double weight[LANES];
  double amplitude[LANES];
  std::int64_t state[LANES];    // a VoiceState
  std::int64_t singing[LANES];  // all bits set, or 0
  // Steering: the glide's goal, the partial it blends towards (the goal
  // itself where none) and rate, set for the lanes that glide, and the
  // holding law's limit.
  double glide_to[LANES];
  double glide_toward[LANES];
  double glide_rate[LANES];
  double limit[LANES];
  double input[2][SAMPLES];
  double lane_sum[2][SAMPLES][4];  // the lanes' band outputs times gains, summed lane by lane
};

// A bank's partial trackers as arrays, their only state: a lane per
// tracker, the active ones in lanes [0, count) in no particular order, the
// inactive ones after them. Per lane the resonator's coefficients, tuning and
// states, 1 / (g^2 + 1), level, loud flag, band-pass history, start and tuned
// frequencies and crossing timing. A run keeps its input here, and the upward
// crossings it found, in sample order within each lane, as lanes too: the
// four band-pass samples around each (y3, y2, y1, y0 of the tick that found
// it), its root, its sample within the run and its lane.
struct PackedTrackers {
  static constexpr std::size_t LANES = 24;    // Bank::VOICES
  static constexpr std::size_t SAMPLES = 32;  // Bank::CONTROL_BLOCK
  // A crossing needs a negative sample right before a non-negative one, so a
  // lane crosses at most once every two samples of a run.
  static constexpr std::size_t MAX_CROSSINGS = LANES * (SAMPLES / 2 + 1);
  double a1[LANES];
  double a2[LANES];
  double a3[LANES];
  double ic1[LANES];
  double ic2[LANES];
  double inverse_power_scale[LANES];  // 1 / (g * g + 1)
  double level[LANES];
  double level_coefficient[LANES];
  std::int64_t loud[LANES];  // all bits set, or 0
  double y1[LANES];  // band-pass history, y1 the last sample
  double y2[LANES];
  double y3[LANES];
  double frequency[LANES];  // the resonator's tuning after clamping, Hz
  double g[LANES];
  double k[LANES];
  double start_frequency[LANES];
  double tuned[LANES];
  free_dsp::TrackerTiming timing[LANES];
  double input[SAMPLES];
  double crossing_band[4][MAX_CROSSINGS];
  double crossing_root[MAX_CROSSINGS];
  std::uint32_t crossing_sample[MAX_CROSSINGS];
  std::uint8_t crossing_lane[MAX_CROSSINGS];
  std::size_t crossing_count = 0;
  std::uint8_t tracker[LANES];  // the tracker in each lane
  std::uint8_t lane[LANES];     // the lane of each tracker
  std::size_t count = 0;        // active trackers
};

// What steering reads of a tracker.
struct TrackerReading {
  double followed;
  double jitter;
  std::uint32_t crossing_count;
  std::uint8_t active;
  std::uint8_t loud;
};

// Lanes to retune (the trackers that moved, at a control boundary), a lane
// each: the next frequency in, the clamped tuning frequency and its g =
// tan(pi f / rate) out, and the index of what each lane retunes.
struct PackedSteering {
  static constexpr std::size_t LANES = 24;  // Bank::VOICES
  double next[LANES];
  double frequency[LANES];
  double g[LANES];
  std::uint8_t voice[LANES];
  std::size_t count = 0;
};

class Bank {
 public:
  static constexpr std::size_t VOICES = 24;
  static constexpr std::size_t MAX_SELECTED = 12;  // voices that may sound at once
  static constexpr std::uint32_t CONTROL_BLOCK = 32;

  // Allocates for up to `peak_capacity` peaks per frame and grids of up to
  // `longest_grid` lines. Voices free, trackers inactive. [main-thread] (allocates)
  // Refused (by the DSP library's clamp contract): a rate below about 2.3 Hz.
  Bank(std::size_t peak_capacity, std::size_t longest_grid, double sample_rate);

  // One analysis frame: candidates, snapping or merging, selection, tracker
  // upkeep, ages, voice matching, starting and release. Peaks beyond the peak
  // capacity and grid lines beyond the longest grid are not used. [audio-thread]
  void frame(std::span<const free_dsp::Peak> peaks, std::span<const double> grid);

  // Steers one voice that is not free; `channels` is 1 or 2. [audio-thread]
  void control(std::size_t voice, std::size_t channels);

  // Puts voice into the playing state on target, linked as given. [audio-thread]
  void start(std::size_t voice, const Target& target, std::optional<std::uint32_t> tracker);

  // The tracker following peak `peak_index` of this frame: the one that has
  // claimed it, else the lowest inactive one started on it. None while focus
  // is 0 or when every tracker is busy. [audio-thread]
  std::optional<std::uint32_t> tracker_for(std::size_t peak_index, std::span<const free_dsp::Peak> peaks);

  // width = 2 sinh(cents ln 2 / 2400), minimum damping = width / 4. [audio-thread]
  void set_width_cents(double cents);

  // Maximum misses and glide coefficient for an analysis hop. [audio-thread]
  void set_hop(std::size_t hop);

  // Ticks every active tracker with the analysis sample x at the current sample
  // count, one at a time as the library's tracker. [audio-thread]
  void tick_trackers(double x);

  // Tracker `index` (below VOICES) as the library's tracker: a copy of what
  // its lane holds. [audio-thread]
  free_dsp::PartialTracker tracker(std::size_t index) const;
  // Gives tracker `index` the state of t, active or not as t is. [audio-thread]
  void set_tracker(std::size_t index, const free_dsp::PartialTracker& t);
  bool tracker_active(std::size_t index) const { return packed_trackers_.lane[index] < packed_trackers_.count; }
  TrackerReading tracker_reading(std::size_t index) const {
    const PackedTrackers& p = packed_trackers_;
    const std::size_t l = p.lane[index];
    const free_dsp::TrackerTiming& t = p.timing[l];
    return {t.followed, t.jitter, t.crossing_count, std::uint8_t(l < p.count), std::uint8_t(p.loud[l] != 0)};
  }

  // One sample of every voice that is not free: steering at 32-sample
  // boundaries, resonators, level. Adds the voices' outputs to wet_left and, in
  // stereo, wet_right. Does not advance `now`. [audio-thread]
  void step(double left, double right, bool stereo, double& wet_left, double& wet_right);

  // `count` samples at once, the same arithmetic in the same order as, per
  // sample, tick_trackers(analysis[i]), step(left[i], right[i], ...) with both
  // wet sums starting at 0 and stored to wet_left[i] / wet_right[i], then
  // now += 1. right and wet_right are read and written only in stereo.
  // The voices' resonators run in their lanes, several voices per vector
  // instruction. [audio-thread]
  void process(const float* analysis, const float* left, const float* right, std::size_t count, bool stereo,
               double* wet_left, double* wet_right);

  // Whether samples of silence would change nothing but the sample count: every
  // voice free, every tracker inactive, and the last frame found no targets
  // (so a frame without peaks changes nothing either). [audio-thread]
  bool resting() const;

  // What process() does with n samples of silence while resting(). [audio-thread]
  void skip(std::uint64_t n) { now += n; }

  // Gives every voice's right resonator the left one's tuning and state, so
  // that both channels go on from the one resonator that heard the mid
  // signal. [audio-thread]
  void split_channels();

  // Sets every voice's left resonator state to the mean of both channels'
  // states: what one resonator would hold had it heard the mean of the two
  // inputs (the resonators are linear and tuned alike). [audio-thread]
  void join_channels();

  // Frees every voice and tracker, forgets targets, ages and the sample count;
  // controls stay. [audio-thread]
  void clear();

  // Runs the packed loops on the two-lane path that every x86-64 processor
  // has, the one taken where AVX2 is missing; lets tests check both paths on
  // any machine. [audio-thread]
  void use_portable_loops() { avx2_ = false; }

  // Runs process() sample by sample through tick_trackers() and step(), and
  // steers the voices with the C library's exp, log and tan: the arithmetic
  // formula by formula, which the packed loops and the fast steering follow to
  // well within 1e-6 of the output. The oracle of the tests. [audio-thread]
  void use_reference_path() { reference_ = true; }
  bool reference_path() const { return reference_; }

  // Targets of the last frame, in target order, and the selected ones in
  // selection order. [audio-thread]
  std::span<const Target> targets() const { return {targets_.data() + target_begin_, target_count_}; }
  std::size_t selected_count() const { return selected_count_; }
  const Target& selected(std::size_t position) const { return targets_[target_begin_ + order_[position]]; }
  std::uint32_t selected_age(std::size_t position) const { return age_[order_[position]]; }

  // The voices' lanes: a voice's resonators, level, tuning and state are in
  // lane lane_of(voice) of each array. process() moves voices between lanes
  // at control boundaries so that those not free take the lowest lanes.
  // Written freely (tests set resonator states) but for the states, which
  // the bank alone sets. [any-thread]
  const VoiceLanes& voice_lanes() const { return lanes_; }
  VoiceLanes& voice_lanes() { return lanes_; }
  std::size_t lane_of(std::size_t voice) const { return lane_[voice]; }
  VoiceState voice_state(std::size_t voice) const { return VoiceState(lanes_.state[lane_[voice]]); }
  // Voice's resonator on `channel` (0 left, 1 right), as a copy. [audio-thread]
  free_dsp::Resonator resonator(std::size_t voice, std::size_t channel) const;

  // Controls, written by the engine (construction values in comments).
  double rate;
  double amount_a = 0.0;
  double amount_b = 0.0;
  double ratio_a = 2.0;
  double ratio_b = 1.5;
  double resonance = 0.0;  // 0 .. 2
  double focus = 0.0;      // 0 grid .. 1 track
  double tone = 0.0;       // dB per octave around 1 kHz
  double width = 0.0289;   // relative bandwidth k_w
  double minimum_damping = 0.007225;
  double attack = 0.0;
  double release = 0.0;
  double hold = 0.0;  // samples
  double glide = 0.3;
  double release_multiplier;
  double handover_rate;
  double glide_limit = 0.0057762265046662105;  // ln 2 / 120: 10 cents per 32 samples
  std::uint64_t now = 0;
  std::uint32_t minimum_age = 2;
  std::uint32_t maximum_misses = 1;

  // Read freely; a voice's sound state is in voice_lanes(), a tracker's in
  // its lane (tracker(), set_tracker()).
  std::vector<Voice> voices;

 private:
  double tolerance() const;
  void add_candidates(std::span<const free_dsp::Peak> peaks);
  void merge_candidates();
  void snap_candidates(std::span<const double> grid);
  void select();
  void upkeep_trackers(std::span<const free_dsp::Peak> peaks);
  void age_selection();
  void match_voices(std::span<const free_dsp::Peak> peaks);
  void start_voices(std::span<const free_dsp::Peak> peaks);
  void hand_over(std::size_t voice, const Target& target, std::span<const free_dsp::Peak> peaks);
  void release_trackers();
  void restart(std::size_t voice, const Target& target, TrackerLink link);

  void steer(std::size_t voice, std::size_t channels);
  void steer_all(std::size_t channels, std::size_t only);
  // Sets the glide of the voice in `lane` in its steering lane where it
  // glides this control block: GLIDES, with BLENDS where its goal moves
  // towards its partial in the vectors by their short forms, WIDE_BLEND where
  // it does beyond their reach and WIDE_GLIDE where the glide itself is
  // beyond them; 0 where it does not glide.
  static constexpr unsigned GLIDES = 1;
  static constexpr unsigned BLENDS = 2;
  static constexpr unsigned WIDE_BLEND = 4;
  static constexpr unsigned WIDE_GLIDE = 8;
  unsigned plan_steer(std::size_t lane);
  // Whether the glide's short forms hold for rate c: the clamp's limit is
  // at most 0.01 (e^x to x^8 is exact to rounding there) and every ratio the
  // clamp does not cut has |ln r| < 0.1 (the atanh series to s^19 is exact to
  // rounding there).
  bool short_glide(double c) const { return glide_limit <= 0.01 && c > 0.0 && glide_limit < 0.1 * c; }
  // Writes a resonator into voice's lanes on `channel`: states, damping,
  // coefficients and (shared by both channels) tuning.
  void store_resonator(std::size_t voice, std::size_t channel, const free_dsp::Resonator& r);
  // Sets the state of voice's lane; a free lane is made silent.
  void set_state(std::size_t voice, VoiceState state);
  // The lanes, a bit each, of the voices in a state.
  std::uint32_t lanes_in(VoiceState state) const { return state_lanes_[std::size_t(state)]; }
  // Moves the voices that are not free into the lowest lanes, the playing
  // ones lowest, exchanging lanes, so that the runs and the steering take as
  // few vectors as the voices fill and the runs that stop where a voice ends
  // take as few as they can.
  void compact_lanes();
  void exchange_lanes(std::size_t a, std::size_t b);
  // Frees the voice of a lane that ended at sample count `at`, or restarts it
  // on its pending target.
  void end_lane(std::size_t lane, std::uint64_t at);
  // Runs the voice lanes over count samples (at most a control block); a
  // voice that frees or finishes handing over is handled at its sample.
  void run_voices(const float* left, const float* right, std::size_t count, bool stereo, double* wet_left,
                  double* wet_right);

  // Ticks the active trackers over `count` samples from absolute sample n in
  // their lanes. A run ends at each retuning sample (a multiple of 32); the
  // trackers that moved then retune, side by side.
  void run_trackers(const float* analysis, std::size_t count, std::uint64_t n);
  // One such run: at most the samples after one retuning sample up to and
  // including the next, or a retuning sample alone.
  void run_tracker_span(const float* analysis, std::size_t count, std::uint64_t n);
  // The library's tracker to and from a lane (all but `active`, which is
  // whether the lane is below the count).
  void load_tracker(std::size_t lane, free_dsp::PartialTracker& t) const;
  void store_tracker(std::size_t lane, const free_dsp::PartialTracker& t);
  // Moves an inactive tracker into the active lanes, or an active one out.
  void activate_tracker(std::size_t index);
  void deactivate_tracker(std::size_t index);
  void swap_tracker_lanes(std::size_t a, std::size_t b);

  VoiceLanes lanes_{};
  std::array<std::uint8_t, VOICES> lane_{};   // each voice's lane
  std::array<std::uint8_t, VOICES> voice_{};  // each lane's voice
  // Per state, the lanes whose voices are in it, a bit each: an index of the
  // lanes' states kept by set_state and exchange_lanes, which alone write them.
  std::array<std::uint32_t, 4> state_lanes_{};
  free_dsp::Resonator prototype_;  // a resonator at the bank's rate, copied by resonator()
  PackedTrackers packed_trackers_{};
  PackedSteering tracker_tuning_{};  // the trackers that retune at a control boundary
  bool avx2_;  // the packed loops' path, chosen once when the bank is built
  bool reference_ = false;
  std::size_t peak_capacity_;
  std::size_t grid_capacity_;
  std::size_t peak_count_ = 0;
  std::vector<double> spacing_;
  std::vector<TrackerLink> claims_;
  std::vector<Target> targets_;  // candidates first; snapped targets after them
  std::size_t candidate_count_ = 0;
  std::size_t target_begin_ = 0;
  std::size_t target_count_ = 0;
  std::vector<double> priority_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint8_t> claimed_;
  std::vector<std::uint32_t> age_;
  std::vector<double> line_weight_;
  std::vector<double> line_log_;
  std::vector<double> line_largest_;
  std::vector<std::size_t> line_dominant_;  // the dominant candidate's index
  // Per candidate, the first grid line at or above it and the responses of
  // the four lines below and the four from it on (vector path).
  std::vector<std::size_t> snap_upper_;
  std::vector<double> snap_response_;
  // Per grid line, the value last seen there with its ln and exp(ln): the
  // snapping step reuses them while the line keeps its value.
  std::vector<double> line_value_;
  std::vector<double> line_ln_;
  std::vector<double> line_exp_ln_;
  std::size_t selected_count_ = 0;
  std::array<double, MAX_SELECTED> previous_frequency_{};
  std::array<std::uint32_t, MAX_SELECTED> previous_age_{};
  std::size_t previous_count_ = 0;
  // A tracker at the bank's rate, the frame of the library's trackers made
  // from the lanes (and the one the per-sample path and the frame work on).
  free_dsp::PartialTracker tracker_scratch_;
};

}  // namespace ombrel

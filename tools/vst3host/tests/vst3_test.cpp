// The module's VST3 face, driven by our VST3 test host exactly as a VST3 host
// drives it, and compared with the same module driven through CLAP.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support/alloc_counter.hpp"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "public.sdk/source/common/memorystream.h"
#include "test_support/temp_dir.hpp"
#include "testhost/test_host.hpp"
#include "vst3host/vst3_host.hpp"

#include <clap/ext/params.h>
#include <clap/ext/state.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The CLAP plug-in id that render_clap and ClapSide pass to the CLAP test host to create an
// instance from the same module file the VST3 tests load.
constexpr const char* PLUGIN_ID = "labs.tarnwick.ombrel";
// BYPASS is the id that the VST3 controller lists last, with the bypass flag set. Tests send it
// through the VST3 parameter queues and expect it in the VST3 state next to the effect's own ids.
constexpr ParamID BYPASS = 1000000;
// Parameter ids of the effect.
constexpr ParamID A_AMOUNT = 1, A_MULT = 2, A_DIV = 3, WIDTH = 7, RESONANCE = 8, FOCUS = 9, MIX = 10,
                  THRESHOLD = 12, GRID = 14, MODE = 17, SOURCE = 18;

// The class ids hosts store in projects; they must never change.
constexpr const char* COMPONENT_CID = "A8F38A47CC45938BB36531D2AF01B5E1";
// Both class ids are written as 32 uppercase hex digits, the form hex() gives for a 16-byte TUID,
// so they compare directly with its output.
constexpr const char* CONTROLLER_CID = "F790FCCB1CC0CCFC401C043172F743E7";

// Formats the first 16 bytes as 32 uppercase hex digits, two per byte, in memory order. The cast
// to unsigned char stops a byte above 0x7F from being sign-extended into eight digits.
std::string hex(const char* bytes) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    // A buffer size of 3 leaves room for the two digits and the terminating NUL that snprintf
    // always writes.
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(bytes[i]));
    out += two;
  }
  return out;
}

// One loaded module and a host context for every test of the file.
class Vst3 : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture. It opens the module and one host context that
  // every test shares, so the library is loaded a single time per suite.
  static void SetUpTestSuite() {
    std::string error;
    // release() moves ownership from the returned unique_ptr to the static raw pointer, which
    // TearDownTestSuite deletes.
    module_ = vst3host::Module::open(OMBREL_MODULE_PATH, error).release();
    // An ASSERT inside the static setup only leaves this function. The error text says why the
    // module did not open.
    ASSERT_NE(module_, nullptr) << error;
    context_ = new HostApplication();
  }
  // Deletes the module and the context after the last test and nulls the pointers, so a later
  // suite sees no dangling values.
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
    // The SDK's host application counts no references: its owner deletes it.
    delete context_;
    context_ = nullptr;
  }
  // Creates a new plug-in from the shared module and context. Each test gets fresh component and
  // controller state.
  std::unique_ptr<vst3host::Plugin> make() {
    std::string error;
    auto p = vst3host::Plugin::create(*module_, context_, error);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A failure is recorded and the null pointer is returned to the caller.
    EXPECT_TRUE(p) << error;
    return p;
  }
  static vst3host::Module* module_;
  static HostApplication* context_;
};
vst3host::Module* Vst3::module_ = nullptr;
HostApplication* Vst3::context_ = nullptr;

// Checks the factory's self-description and class list against fixed strings and ids, and that the
// component names the listed controller class.
TEST_F(Vst3, FactoryOffersOneEffectAndItsControllerWithStableIds) {
  IPluginFactory* factory = module_->factory();
  PFactoryInfo info{};
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Tarnwick Labs");
  EXPECT_STREQ(info.url, "");
  EXPECT_STREQ(info.email, "");
  // Exactly two classes: index 0 is the audio effect and index 1 is its controller, as the two
  // getClassInfo2 calls below expect.
  ASSERT_EQ(factory->countClasses(), 2);

  void* f2 = nullptr;
  // IPluginFactory2 is reached through queryInterface. The reference it adds is released once both
  // class infos have been copied out.
  ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &f2), kResultOk);
  PClassInfo2 c0{}, c1{};
  ASSERT_EQ(static_cast<IPluginFactory2*>(f2)->getClassInfo2(0, &c0), kResultOk);
  ASSERT_EQ(static_cast<IPluginFactory2*>(f2)->getClassInfo2(1, &c1), kResultOk);
  // Index 2 is one past the last class and must give kInvalidArgument. The call may write into c1,
  // so the checks on c1 below rely on it being left unchanged.
  EXPECT_EQ(static_cast<IPluginFactory2*>(f2)->getClassInfo2(2, &c1), kInvalidArgument);
  static_cast<IPluginFactory2*>(f2)->release();
  EXPECT_STREQ(c0.category, kVstAudioEffectClass);
  EXPECT_STREQ(c0.name, "Ombrel");
  EXPECT_STREQ(c0.subCategories, "Fx|Filter");
  EXPECT_STREQ(c0.vendor, "Tarnwick Labs");
  EXPECT_STREQ(c0.version, "0.3.0");
  EXPECT_STREQ(c1.category, kVstComponentControllerClass);
  EXPECT_EQ(hex(c0.cid), COMPONENT_CID);
  EXPECT_EQ(hex(c1.cid), CONTROLLER_CID);

  auto plugin = make();
  TUID controller{};
  // The component reports which controller class belongs to it. It must be the same id the factory
  // lists at index 1.
  ASSERT_EQ(plugin->component()->getControllerClassId(controller), kResultOk);
  EXPECT_EQ(hex(controller), hex(c1.cid));
  // A class id the factory does not know makes nothing.
  TUID unknown = {};
  void* obj = nullptr;
  // An all-zero TUID stands for a class id the factory has not listed. Only failure and an
  // untouched null output are checked.
  EXPECT_NE(factory->createInstance(unknown, IComponent::iid, &obj), kResultOk);
  EXPECT_EQ(obj, nullptr);
}

// Walks the controller's parameter list by index. It checks id, title, step count and flags in the
// order the controller presents them, then a few defaults.
TEST_F(Vst3, ControllerShowsTheSeventeenParametersAndTheBypass) {
  auto plugin = make();
  IEditController* c = plugin->controller();
  // 17 effect parameters plus the bypass. Id 11 is absent, so the ids jump from 10 to 12.
  ASSERT_EQ(c->getParameterCount(), 18);
  struct Row {
    ParamID id;
    const char* title;
    int32 steps;
  };
  // stepCount 0 marks a continuous parameter. A count of n means n+1 discrete values, for example
  // 7 steps for the multipliers and divisors, 2 for Grid and 1 for the switches.
  const Row rows[] = {{1, "A Amount", 0},  {2, "A Multiplier", 7}, {3, "A Divisor", 7}, {4, "B Amount", 0},
                      {5, "B Multiplier", 7}, {6, "B Divisor", 7}, {7, "Width", 0},    {8, "Resonance", 0},
                      {9, "Focus", 0},     {10, "Mix", 0},        {12, "Threshold", 0}, {13, "Tone", 0},
                      {14, "Grid", 2},     {15, "Speed", 0},      {16, "Dry Cut", 1},   {17, "Mode", 1},
                      {18, "Source", 1},   {BYPASS, "Bypass", 1}};
  for (int32 i = 0; i < 18; ++i) {
    ParameterInfo info{};
    ASSERT_EQ(c->getParameterInfo(i, info), kResultOk);
    EXPECT_EQ(info.id, rows[i].id);
    // ascii() turns the 16-bit String128 title into a std::string so it can be compared with the
    // narrow literal.
    EXPECT_EQ(vst3host::ascii(info.title), rows[i].title);
    EXPECT_EQ(info.stepCount, rows[i].steps) << rows[i].title;
    EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
    // Only the row whose id is BYPASS may carry kIsBypass. Every other row must have the flag
    // clear.
    EXPECT_EQ(bool(info.flags & ParameterInfo::kIsBypass), rows[i].id == BYPASS);
    EXPECT_EQ(info.unitId, kRootUnitId);
  }
  ParameterInfo none{};
  // Index 18 is one past the last parameter, so the lookup must fail.
  EXPECT_NE(c->getParameterInfo(18, none), kResultOk);

  // Defaults as normalised values: A Amount 25 %, Width 50 cents on its plain
  // range 10..200, B Multiplier at step 2 of 7.
  EXPECT_DOUBLE_EQ(c->getParamNormalized(A_AMOUNT), 0.25);
  // Width's plain default of 50 on its 10..200 range normalises to (50 - 10) / (200 - 10) =
  // 40/190.
  EXPECT_DOUBLE_EQ(c->getParamNormalized(WIDTH), 40.0 / 190.0);
  // Id 5 is B Multiplier. A stepped default at step s of n steps normalises to s/n, here 2/7.
  EXPECT_DOUBLE_EQ(c->getParamNormalized(5), 2.0 / 7.0);
  EXPECT_EQ(c->getParamNormalized(BYPASS), 0.0);
}

// Checks that conversions between normalised values, display text and plain values come from the
// plug-in's own formatting and parsing, in both directions.
TEST_F(Vst3, TextGoesThroughThePluginsOwnConversions) {
  auto plugin = make();
  IEditController* c = plugin->controller();
  String128 text{};
  struct Shown {
    ParamID id;
    double normalised;
    const char* text;
  };
  // A_DIV at 0.0 shows "1", so the divisor's display is its plain step plus one. The settings test
  // below types "A Divisor=1" for plain 0.0 on the same rule.
  for (const Shown& s : {Shown{THRESHOLD, 1.0, "30.0 dB"}, Shown{A_DIV, 0.0, "1"}, Shown{GRID, 0.5, "IRR"},
                         Shown{GRID, 1.0, "TET"}, Shown{MODE, 1.0, "Stereo"}, Shown{WIDTH, 40.0 / 190.0, "50 cents"},
                         Shown{BYPASS, 1.0, "On"}}) {
    // String128 is reused for every row. Each successful call overwrites it.
    ASSERT_EQ(c->getParamStringByValue(s.id, s.normalised, text), kResultOk);
    EXPECT_EQ(vst3host::ascii(text), s.text);
  }
  struct Typed {
    ParamID id;
    const char16_t* text;
    double normalised;
  };
  // The parser accepts lower case ("irr", "on"), a unit suffix ("15 dB") and for B Multiplier the
  // displayed number. "8" is the top step, so it parses to 1.0.
  for (const Typed& t : {Typed{GRID, u"irr", 0.5}, Typed{GRID, u"5", 1.0}, Typed{THRESHOLD, u"15 dB", 0.5},
                         Typed{5, u"8", 1.0}, Typed{BYPASS, u"on", 1.0}}) {
    // -1 is outside [0, 1], so a call that reported success without writing would fail the
    // comparison.
    ParamValue v = -1.0;
    // The API takes a non-const TChar pointer. The char16_t literal has the same 16-bit layout, so
    // the casts only change the pointer's type.
    ASSERT_EQ(c->getParamValueByString(t.id, const_cast<TChar*>(reinterpret_cast<const TChar*>(t.text)), v), kResultOk);
    EXPECT_DOUBLE_EQ(v, t.normalised);
  }
  ParamValue v = 0.25;
  // Text the parser does not know must be refused. v is not checked afterwards; only the result
  // code matters.
  EXPECT_NE(c->getParamValueByString(GRID, const_cast<TChar*>(reinterpret_cast<const TChar*>(u"x")), v), kResultOk);
  EXPECT_NE(c->getParamStringByValue(11, 0.5, text), kResultOk);  // no parameter has id 11

  // Stepped values: every step survives the round trip; the edges of a step's
  // normalised band map to it.
  for (int k = 0; k <= 7; ++k) {
    // A_MULT has 7 steps, so k runs over all 8 plain values 0..7 and each must come back exactly
    // after plain -> normalised -> plain.
    EXPECT_EQ(c->normalizedParamToPlain(A_MULT, c->plainParamToNormalized(A_MULT, k)), k);
  }
  // With 8 values each step owns a band 1/8 wide. 0.999/8 lies just under the first boundary and
  // maps to 0, while 1/8 itself already maps to 1.
  EXPECT_EQ(c->normalizedParamToPlain(A_MULT, 0.999 / 8.0), 0.0);
  EXPECT_EQ(c->normalizedParamToPlain(A_MULT, 1.0 / 8.0), 1.0);
  // Mix's continuous mapping turns 0.37 into exactly 37.0, which the plain values used below
  // depend on.
  EXPECT_EQ(c->normalizedParamToPlain(MIX, 0.37), 37.0);
}

// Checks the bus list, which speaker arrangements are accepted, the sample sizes and the reported
// latency and tail before any processing.
TEST_F(Vst3, MainBusesAreOneInOneOutMonoOrStereo32BitOnly) {
  auto plugin = make();
  IComponent* comp = plugin->component();
  IAudioProcessor* proc = plugin->processor();
  // Input bus 1 is the sidechain; the TheSidechainIsAnAuxInputBusTheHostActivates test looks at it
  // in detail.
  EXPECT_EQ(comp->getBusCount(kAudio, kInput), 2) << "the main input and the sidechain";
  EXPECT_EQ(comp->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(comp->getBusCount(kEvent, kInput), 0);
  BusInfo bus{};
  ASSERT_EQ(comp->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.busType, kMain);

  struct Arrangement {
    SpeakerArrangement in, out;
    bool accepted;
  };
  // Only matching mono/mono or stereo/stereo main buses are accepted. A mono-to-stereo pair and
  // any 5.1 layout are refused.
  for (const Arrangement& a : {Arrangement{SpeakerArr::kMono, SpeakerArr::kMono, true},
                               Arrangement{SpeakerArr::kStereo, SpeakerArr::kStereo, true},
                               Arrangement{SpeakerArr::kMono, SpeakerArr::kStereo, false},
                               Arrangement{SpeakerArr::k51, SpeakerArr::k51, false}}) {
    SpeakerArrangement in = a.in, out = a.out;
    EXPECT_EQ(proc->setBusArrangements(&in, 1, &out, 1) == kResultOk, a.accepted);
  }
  SpeakerArrangement mono = SpeakerArr::kMono;
  // The last arrangement accepted in the loop was stereo, so mono is set again here. The queries
  // below then prove that the bus list follows the latest accepted call.
  ASSERT_EQ(proc->setBusArrangements(&mono, 1, &mono, 1), kResultOk);
  SpeakerArrangement got = 0;
  ASSERT_EQ(proc->getBusArrangement(kOutput, 0, got), kResultOk);
  EXPECT_EQ(got, SpeakerArr::kMono);
  ASSERT_EQ(comp->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
  // After the mono arrangement, the main input's BusInfo also reports one channel, not only
  // getBusArrangement.
  EXPECT_EQ(bus.channelCount, 1);

  EXPECT_EQ(proc->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(proc->canProcessSampleSize(kSample64), kResultFalse);
  ProcessSetup wide{kRealtime, kSample64, 512, 48000.0};
  // kSample64 is refused both by canProcessSampleSize and by setupProcessing, so a host cannot
  // switch to 64-bit processing this way.
  EXPECT_NE(proc->setupProcessing(wide), kResultOk);
  // With nothing processed yet the latency is 0 and the tail is kNoTail. TheTailIsThePluginsOwn
  // checks the tail again once the plug-in is active.
  EXPECT_EQ(proc->getLatencySamples(), 0u);
  EXPECT_EQ(proc->getTailSamples(), kNoTail);
}

// A sawtooth at 220 Hz with a little noise, one per channel.
std::vector<std::vector<float>> test_signal(int channels, std::size_t frames, double rate) {
  // One zeroed vector per channel, each `frames` long.
  std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(frames, 0.0f));
  // Fixed seed 7, so every call with the same arguments gives identical samples. One generator
  // serves all channels in turn, so channel 1's noise continues the sequence channel 0 used.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  for (int c = 0; c < channels; ++c) {
    // Channels start a quarter period apart so that left and right differ. In mono only the
    // phase-0 channel exists.
    double phase = 0.25 * c;
    for (std::size_t i = 0; i < frames; ++i) {
      // 2*phase - 1 is a rising ramp from -1 to 1, scaled to ±0.4. The noise adds at most ±0.01,
      // so samples stay well within ±0.5.
      out[std::size_t(c)][i] = float(0.4 * (2.0 * phase - 1.0)) + noise(rng);
      // Each sample advances the phase by 220/rate. At 48 kHz that is 0.004583..., so one period
      // takes about 218 samples.
      phase += 220.0 / rate;
      if (phase >= 1.0) phase -= 1.0;
    }
  }
  return out;
}

// At each rate a fresh plug-in is started and fed 20 stereo blocks of 256 samples. The output must
// stay finite and must not be near-silent.
TEST_F(Vst3, SetupProcessingAtCommonRatesProducesSound) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    auto plugin = make();
    // start() takes the rate, the block size and the main arrangement, and must succeed for each
    // listed rate.
    ASSERT_TRUE(plugin->start(rate, 256, SpeakerArr::kStereo)) << rate;
    auto signal = test_signal(2, 256 * 20, rate);
    std::vector<float> l(256), r(256);
    float* in[2];
    // The output buffers are reused by every block. Only the left buffer is inspected afterwards.
    float* out[2] = {l.data(), r.data()};
    double energy = 0.0;
    // The input pointers move along the signal by one block per call while the output stays in the
    // same two buffers.
    for (std::size_t at = 0; at < signal[0].size(); at += 256) {
      in[0] = signal[0].data() + at;
      in[1] = signal[1].data() + at;
      ASSERT_EQ(plugin->process(in, out, 2, 256, nullptr, nullptr), kResultOk);
      for (float x : l) {
        ASSERT_TRUE(std::isfinite(x));
        energy += double(x) * x;
      }
    }
    // The dry input's left channel alone carries about 0.4²/3 ≈ 0.053 per sample, or about 270
    // over the 5120 samples. A bound of 1.0 therefore only excludes an output close to silence.
    EXPECT_GT(energy, 1.0) << rate;
    plugin->stop();
  }
}

// One automation point: sample index within the whole run, parameter, value.
struct Point {
  // Absolute sample index within the whole render, not within a block. The render functions turn
  // it into an offset inside the block that contains it.
  std::size_t at;
  ParamID id;
  double normalised;
};

// Automation that moves several parameters, some several times per block and
// some at the same sample, with stepped parameters changing step.
std::vector<Point> automation(std::size_t frames) {
  // Points are pushed in three groups and sorted by time at the end, so the render loops can
  // consume them with a single cursor.
  std::vector<Point> points;
  // Every 97 samples Mix ramps linearly from 0.3 towards 1.0. A block of 512 therefore carries
  // five or six Mix points.
  for (std::size_t at = 0; at < frames; at += 97) {
    const double t = double(at) / double(frames);
    points.push_back({at, MIX, 0.3 + 0.7 * t});
    // Multiples of 97 that are also divisible by 3 occur every 291 samples, so A Amount follows a
    // sine at a third of Mix's rate and shares a sample with every third Mix point.
    if (at % 3 == 0) points.push_back({at, A_AMOUNT, 0.5 + 0.5 * std::sin(40.0 * t)});
  }
  for (std::size_t at = 5; at < frames; at += 1009) {
    // At 5, 1014, 2023, ... the quotient at/1009 is 0, 1, 2, ..., so Grid cycles through the
    // normalised steps 0, 0.5, 1 and Focus through 0, 0.25, ..., 1.
    points.push_back({at, GRID, double((at / 1009) % 3) / 2.0});
    points.push_back({at, FOCUS, double((at / 1009) % 5) / 4.0});
    // Three samples after the Grid and Focus points, A Multiplier moves to step (at/1009) % 8,
    // normalised by its 7 steps, so stepped values also change mid-block at a distance from other
    // points.
    points.push_back({at + 3, A_MULT, double((at / 1009) % 8) / 7.0});
  }
  // Resonance is pushed last. The stable sort keeps it after the Mix and A Amount points that
  // share sample 0.
  points.push_back({0, RESONANCE, 0.8});
  // stable_sort keeps the insertion order of points on the same sample, so both render paths
  // receive simultaneous changes in the same order.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
  return points;
}

// Output samples per channel, each the length of the rendered input.
struct Rendered {
  std::vector<std::vector<float>> channels;
};

// With `side`, every block also carries the aux input bus with those channels.
Rendered render_vst3(vst3host::Plugin& plugin, const std::vector<std::vector<float>>& input, int32 block,
                     const std::vector<Point>& points, const std::vector<std::vector<float>>* side = nullptr) {
  // The pointer arrays below hold two entries, so the input may have one or two channels, as the
  // callers provide.
  const int32 channels = int32(input.size());
  const std::size_t frames = input[0].size();
  // Outputs are preallocated to the input's size. Each block writes straight into its slice
  // through the out pointers.
  Rendered r{std::vector<std::vector<float>>(input.size(), std::vector<float>(frames))};
  // Both queues are reused across blocks and cleared at the start of each one. Changes the plug-in
  // writes to out_changes are discarded.
  vst3host::ParameterChanges changes, out_changes;
  std::size_t next = 0;
  float* in[2];
  float* out[2];
  float* key[2];
  for (std::size_t at = 0; at < frames; at += std::size_t(block)) {
    // The last block takes what is left. With 12000 frames and blocks of 512 that is 12000 - 23 *
    // 512 = 224 frames.
    const int32 n = int32(std::min<std::size_t>(std::size_t(block), frames - at));
    changes.clear();
    out_changes.clear();
    // Points are sorted by time, so this takes exactly those before the block's end and leaves
    // `next` at the first point of a later block. A point at or past `frames` is never sent.
    while (next < points.size() && points[next].at < at + std::size_t(n)) {
      // The queue offset is relative to the block start. A point at sample 5 in a block starting
      // at 0 is added at offset 5.
      changes.add(points[next].id, int32(points[next].at - at), points[next].normalised);
      ++next;
    }
    for (int32 c = 0; c < channels; ++c) {
      // The input is only read by the plug-in, so dropping const to fit the float** interface does
      // not change the caller's data.
      in[c] = const_cast<float*>(input[std::size_t(c)].data()) + at;
      out[c] = r.channels[std::size_t(c)].data() + at;
    }
    if (side) {
      // The sidechain channels are sliced at the same sample position as the main input.
      for (std::size_t c = 0; c < side->size(); ++c) key[c] = const_cast<float*>((*side)[c].data()) + at;
      // This overload passes the aux buffers as a second input bus with side->size() channels.
      // Whether they are heard depends on how the plug-in was started.
      EXPECT_EQ(plugin.process(in, out, channels, n, key, int32(side->size()), &changes, &out_changes), kResultOk);
    } else {
      EXPECT_EQ(plugin.process(in, out, channels, n, &changes, &out_changes), kResultOk);
    }
  }
  return r;
}

// The same run through the module's CLAP face with our CLAP test host, the
// values given as the VST3 controller's plain values; `side` goes to the
// sidechain port.
Rendered render_clap(IEditController* controller, const std::vector<std::vector<float>>& input, double rate,
                     uint32_t block, const std::vector<Point>& points,
                     const std::vector<std::vector<float>>* side = nullptr) {
  // Each call opens its own CLAP module instance and plug-in, so every render starts from the CLAP
  // face's defaults, as a newly made VST3 plug-in does.
  std::string error;
  auto module = testhost::Module::open(OMBREL_MODULE_PATH, error);
  EXPECT_TRUE(module) << error;
  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, PLUGIN_ID);
  EXPECT_TRUE(plugin && plugin->init());
  // Activated with a minimum frame count of 1 and a maximum of `block`, matching the largest block
  // this loop sends.
  EXPECT_TRUE(plugin->activate(rate, 1, block));
  EXPECT_TRUE(plugin->start_processing());
  const uint32_t channels = uint32_t(input.size());
  const std::size_t frames = input[0].size();
  Rendered r{std::vector<std::vector<float>>(input.size(), std::vector<float>(frames))};
  // The key port is built with one channel when there is no sidechain, so it always exists; it is
  // only passed to process when `side` is set.
  testhost::AudioPort in(channels, block), out(channels, block), key(side ? uint32_t(side->size()) : 1, block);
  testhost::InputEvents events;
  testhost::OutputEvents out_events;
  std::size_t next = 0;
  for (std::size_t at = 0; at < frames; at += block) {
    const uint32_t n = uint32_t(std::min<std::size_t>(block, frames - at));
    // Events are rebuilt for every block from the same sorted cursor walk that render_vst3 uses,
    // so both faces get identical timing.
    events.clear();
    while (next < points.size() && points[next].at < at + n) {
      // CLAP events carry plain values. The VST3 controller's normalizedParamToPlain converts each
      // point, so both faces receive the same value by construction.
      events.param_value(uint32_t(points[next].at - at), points[next].id,
                         controller->normalizedParamToPlain(points[next].id, points[next].normalised));
      ++next;
    }
    // The port's buffers hold only one block, so input is copied in block by block rather than
    // pointed at as in the VST3 render.
    for (uint32_t c = 0; c < channels; ++c) std::copy_n(input[c].begin() + std::ptrdiff_t(at), n, in.channel(c));
    if (side) {
      for (std::size_t c = 0; c < side->size(); ++c) {
        std::copy_n((*side)[c].begin() + std::ptrdiff_t(at), n, key.channel(uint32_t(c)));
      }
      // Main input first, sidechain second, in the order the CLAP face's input ports are listed.
      clap_audio_buffer inputs[2] = {*in.buffer(), *key.buffer()};
      EXPECT_NE(plugin->process(inputs, 2, out.buffer(), 1, n, events, out_events), CLAP_PROCESS_ERROR);
    } else {
      EXPECT_NE(plugin->process(&in, &out, n, events, out_events), CLAP_PROCESS_ERROR);
    }
    // Output events the plug-in emitted are dropped before the next block.
    out_events.clear();
    // The port buffers are overwritten by the next block, so each block's output is copied into
    // the result at once.
    for (uint32_t c = 0; c < channels; ++c) std::copy_n(out.channel(c), n, r.channels[c].begin() + std::ptrdiff_t(at));
  }
  // Processing is stopped and the plug-in deactivated before return. The unique_ptrs then destroy
  // the plug-in and module at scope end.
  plugin->stop_processing();
  plugin->deactivate();
  return r;
}

// One parameter row for the Automation suite: the VST3 block size and the channel count, 1 for
// mono and 2 for stereo.
struct Layout {
  int32 block;
  int channels;
};

// Reuses the Vst3 fixture, with its shared module and context, for value-parameterised tests over
// Layout.
class Automation : public Vst3, public ::testing::WithParamInterface<Layout> {};

// Renders the same input and automation through both faces at one block size and requires bitwise
// equality on every channel, plus a difference from the input.
TEST_P(Automation, SampleAccurateQueuesGiveTheClapFacesSamplesBitForBit) {
  const Layout layout = GetParam();
  const double rate = 48000.0;
  const std::size_t frames = 12000;
  const auto input = test_signal(layout.channels, frames, rate);
  // The automation is built for the whole 12000 frames and is shared by both renders.
  const auto points = automation(frames);
  auto plugin = make();
  ASSERT_TRUE(plugin->start(rate, layout.block,
                            layout.channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo));
  const Rendered vst3 = render_vst3(*plugin, input, layout.block, points);
  // The CLAP render is given the same block size, so events land in the same blocks at the same
  // offsets as the VST3 queue points.
  const Rendered clap = render_clap(plugin->controller(), input, rate, uint32_t(layout.block), points);
  for (std::size_t c = 0; c < input.size(); ++c) {
    // memcmp compares bit patterns, so even a rounding difference in one sample fails. The message
    // names the channel.
    ASSERT_EQ(std::memcmp(vst3.channels[c].data(), clap.channels[c].data(), frames * sizeof(float)), 0)
        << "channel " << c;
    // The effect did something: the output is not the input.
    EXPECT_NE(std::memcmp(vst3.channels[c].data(), input[c].data(), frames * sizeof(float)), 0);
  }
}

// Block 1 puts each point in its own call. Block 31 does not divide 12000 and splits the
// automation at odd positions. Block 4096 leaves a last partial block of 3808 frames.
INSTANTIATE_TEST_SUITE_P(BlockSizes, Automation,
                         ::testing::Values(Layout{1, 2}, Layout{31, 2}, Layout{512, 2}, Layout{4096, 2},
                                           Layout{1, 1}, Layout{31, 1}, Layout{512, 1}, Layout{4096, 1}),
                         [](const auto& row) {
                           // Test names come out as, for example, "block31_stereo" or
                           // "block4096_mono".
                           return "block" + std::to_string(row.param.block) +
                                  (row.param.channels == 1 ? "_mono" : "_stereo");
                         });

// The sidechain is input bus 1, an aux bus that is inactive until the host
// routes a signal to it; the buses may be arranged with or without it.
TEST_F(Vst3, TheSidechainIsAnAuxInputBusTheHostActivates) {
  // Checks the shape of the sidechain bus, which input arrangements with and without it are
  // accepted, the bounds of the bus indices, and bus activation.
  auto plugin = make();
  IComponent* comp = plugin->component();
  IAudioProcessor* proc = plugin->processor();
  EXPECT_EQ(comp->getBusCount(kAudio, kInput), 2);
  EXPECT_EQ(comp->getBusCount(kAudio, kOutput), 1);
  BusInfo bus{};
  ASSERT_EQ(comp->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
  EXPECT_EQ(bus.busType, kMain);
  // The main input is active by default. The sidechain below has no flags, so it starts inactive.
  EXPECT_EQ(bus.flags, uint32(BusInfo::kDefaultActive));
  ASSERT_EQ(comp->getBusInfo(kAudio, kInput, 1, bus), kResultOk);
  EXPECT_EQ(bus.busType, kAux);
  EXPECT_EQ(bus.flags, 0u) << "inactive by default";
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(vst3host::ascii(bus.name), "Sidechain");
  // Only input buses 0 and 1 and output bus 0 exist. Index 2 for inputs and 1 for outputs must be
  // refused.
  EXPECT_EQ(comp->getBusInfo(kAudio, kInput, 2, bus), kInvalidArgument);
  EXPECT_EQ(comp->getBusInfo(kAudio, kOutput, 1, bus), kInvalidArgument);

  struct Arrangement {
    std::vector<SpeakerArrangement> in;
    SpeakerArrangement out;
    bool accepted;
  };
  const SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo;
  // The second input entry is the sidechain. It may be mono under a stereo main input, but not
  // stereo under a mono one, not 5.1, and no third input bus is allowed.
  const Arrangement rows[] = {{{stereo}, stereo, true},         {{mono}, mono, true},
                              {{stereo, stereo}, stereo, true}, {{stereo, mono}, stereo, true},
                              {{mono, mono}, mono, true},       {{mono, stereo}, stereo, false},
                              {{stereo, SpeakerArr::k51}, stereo, false},
                              {{stereo, stereo, stereo}, stereo, false}};
  for (const Arrangement& a : rows) {
    std::vector<SpeakerArrangement> in = a.in;
    SpeakerArrangement out = a.out;
    EXPECT_EQ(proc->setBusArrangements(in.data(), int32(in.size()), &out, 1) == kResultOk, a.accepted)
        << in.size() << " inputs";
  }
  // The last accepted row was mono/mono with a mono output, so both inputs now read back as mono.
  SpeakerArrangement got = 0;
  ASSERT_EQ(proc->getBusArrangement(kInput, 1, got), kResultOk);
  EXPECT_EQ(got, mono) << "the last accepted sidechain arrangement";
  ASSERT_EQ(proc->getBusArrangement(kInput, 0, got), kResultOk);
  EXPECT_EQ(got, mono);
  ASSERT_EQ(comp->getBusInfo(kAudio, kInput, 1, bus), kResultOk);
  // The sidechain's BusInfo follows its accepted arrangement too: one channel instead of the
  // default two.
  EXPECT_EQ(bus.channelCount, 1);
  EXPECT_EQ(proc->getBusArrangement(kInput, 2, got), kInvalidArgument);
  EXPECT_EQ(proc->getBusArrangement(kOutput, 1, got), kInvalidArgument);

  // Both buses accept activation and deactivation. The loop ends with both deactivated.
  for (TBool state : {true, false}) {
    EXPECT_EQ(comp->activateBus(kAudio, kInput, 1, state), kResultOk);
    EXPECT_EQ(comp->activateBus(kAudio, kInput, 0, state), kResultOk);
  }
  EXPECT_EQ(comp->activateBus(kAudio, kInput, 2, true), kInvalidArgument);
  EXPECT_EQ(comp->activateBus(kAudio, kOutput, 1, true), kInvalidArgument);
  // There are no event buses, so activating event input 0 is refused.
  EXPECT_EQ(comp->activateBus(kEvent, kInput, 0, true), kInvalidArgument);
}

// A harmonic tone in the sidechain steers the resonators exactly as it does
// through the CLAP face, on a stereo or a mono aux bus, with Source switched
// to and fro; while the host leaves the bus inactive its buffers are not
// heard, as on the CLAP face without a sidechain.
TEST_F(Vst3, ARoutedSidechainSoundsAsOnTheClapFace) {
  // Renders a stereo input with a harmonic sidechain through both faces, then two controls: a CLAP
  // render without sidechain and a VST3 instance whose aux bus was never activated.
  const double rate = 48000.0;
  const std::size_t frames = 24000;
  constexpr int32 BLOCK = 512;
  const auto input = test_signal(2, frames, rate);
  std::vector<float> tone(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double x = 0.0;
    // Six harmonics of 330 Hz with amplitudes 0.3/k, at most 0.3 * (1 + 1/2 + ... + 1/6) ≈ 0.74 in
    // sum.
    for (int k = 1; k <= 6; ++k) x += 0.3 / k * std::sin(2.0 * M_PI * 330.0 * k * double(i) / rate);
    tone[i] = float(x);
  }
  // Source is switched off at 12003 and on again at 18001. With blocks of 512 these fall at
  // offsets 227 of block 23 and 81 of block 35, so the switch happens mid-block.
  const std::vector<Point> points = {
      {0, SOURCE, 1.0}, {0, A_AMOUNT, 1.0}, {0, RESONANCE, 0.8}, {12003, SOURCE, 0.0}, {18001, SOURCE, 1.0}};
  struct Case {
    const char* name;
    SpeakerArrangement sidechain;
    std::size_t channels;
  };
  // The same tone is fed once as a stereo aux bus and once as a mono aux bus, each with its
  // matching start arrangement.
  for (const Case& c : {Case{"stereo", SpeakerArr::kStereo, 2}, Case{"mono", SpeakerArr::kMono, 1}}) {
    const std::vector<std::vector<float>> side(c.channels, tone);
    auto routed = make();
    // The extra argument to start() sets the sidechain arrangement, which routes the aux bus. The
    // `inactive` instance below is started without one.
    ASSERT_TRUE(routed->start(rate, BLOCK, SpeakerArr::kStereo, c.sidechain)) << c.name;
    const Rendered vst3 = render_vst3(*routed, input, BLOCK, points, &side);
    const Rendered clap = render_clap(routed->controller(), input, rate, BLOCK, points, &side);
    // Without a sidechain the CLAP face gives the reference for "not heard". The VST3 render must
    // differ from it and the inactive instance must equal it.
    const Rendered unheard = render_clap(routed->controller(), input, rate, BLOCK, points);
    auto inactive = make();
    ASSERT_TRUE(inactive->start(rate, BLOCK, SpeakerArr::kStereo));
    // The sidechain buffers are passed anyway. Because this instance's aux bus was not routed, its
    // output must equal the unheard CLAP render.
    const Rendered ignored = render_vst3(*inactive, input, BLOCK, points, &side);
    // Only two output channels exist in both cases, since the main buses are stereo here.
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(std::memcmp(vst3.channels[k].data(), clap.channels[k].data(), frames * sizeof(float)), 0)
          << c.name << " channel " << k;
      EXPECT_NE(std::memcmp(vst3.channels[k].data(), unheard.channels[k].data(), frames * sizeof(float)), 0)
          << c.name << ": the sidechain is heard";
      EXPECT_EQ(std::memcmp(ignored.channels[k].data(), unheard.channels[k].data(), frames * sizeof(float)), 0)
          << c.name << ": an inactive bus is not heard";
    }
  }
}

// For 40 blocks the bypass is switched on in block 10 and off in block 30. Each process call must
// not allocate, and only the blocks fully past the fade may be bitwise dry.
TEST_F(Vst3, ProcessAllocatesNothingAndBypassFadesToTheDryInput) {
  auto plugin = make();
  const double rate = 48000.0;
  const int32 block = 256;
  ASSERT_TRUE(plugin->start(rate, block, SpeakerArr::kStereo));
  const auto input = test_signal(2, std::size_t(block) * 40, rate);
  std::vector<float> l(block), r(block);
  // The output buffers are reused for every block. Each block's dryness is judged before the next
  // call overwrites them.
  float* out[2] = {l.data(), r.data()};
  float* in[2];
  vst3host::ParameterChanges changes, out_changes;
  std::size_t first_dry_block = 0;
  for (std::size_t b = 0; b < 40; ++b) {
    changes.clear();
    out_changes.clear();
    // Mix 100 % and a high A Amount are sent every block, so outside the bypass the output clearly
    // differs from the input.
    changes.add(MIX, 0, 1.0);
    changes.add(A_AMOUNT, 17, 0.9);
    // Bypass on from block 10, off again from block 30.
    if (b == 10) changes.add(BYPASS, 100, 1.0);
    if (b == 30) changes.add(BYPASS, 0, 0.0);
    in[0] = const_cast<float*>(input[0].data()) + b * block;
    in[1] = const_cast<float*>(input[1].data()) + b * block;
    // EXPECT_NO_ALLOC fails the test if the wrapped call allocates, checked on every block
    // including the ones with bypass changes.
    EXPECT_NO_ALLOC(plugin->process(in, out, 2, block, &changes, &out_changes));
    // Dry means bitwise identical to the input on both channels.
    const bool dry = std::memcmp(l.data(), in[0], sizeof(float) * block) == 0 &&
                     std::memcmp(r.data(), in[1], sizeof(float) * block) == 0;
    // first_dry_block 0 serves as "not found yet". Block 0 is expected wet, so 0 cannot be a real
    // result.
    if (dry && !first_dry_block) first_dry_block = b;
    // Blocks 10, 11 and 30 are checked by neither condition, since they contain a fade.
    if (b < 10 || b >= 31) {
      EXPECT_FALSE(dry) << "block " << b;
    }
    if (b >= 12 && b < 30) {
      EXPECT_TRUE(dry) << "block " << b;
    }
  }
  // 5 ms at 48 kHz is 240 samples: the fade that starts at sample 100 of
  // block 10 ends inside block 11, so block 12 is the first wholly dry one.
  EXPECT_EQ(first_dry_block, 12u);
}

// All-zero input is processed with the trailing argument 3, which is expected back from
// last_output_silence. After a block of signal it must read 0.
TEST_F(Vst3, SilentInputGivesSilentFlaggedOutput) {
  auto plugin = make();
  ASSERT_TRUE(plugin->start(48000.0, 128, SpeakerArr::kStereo));
  std::vector<float> zl(128, 0.0f), zr(128, 0.0f), l(128), r(128);
  float* in[2] = {zl.data(), zr.data()};
  float* out[2] = {l.data(), r.data()};
  // 3 has one bit set for each of the two channels.
  ASSERT_EQ(plugin->process(in, out, 2, 128, nullptr, nullptr, 3), kResultOk);
  EXPECT_EQ(plugin->last_output_silence(), 3u);
  const auto sound = test_signal(2, 128, 48000.0);
  in[0] = const_cast<float*>(sound[0].data());
  in[1] = const_cast<float*>(sound[1].data());
  ASSERT_EQ(plugin->process(in, out, 2, 128, nullptr, nullptr, 0), kResultOk);
  // Sound in the input clears both silence bits in the output.
  EXPECT_EQ(plugin->last_output_silence(), 0u);
}

// A CLAP instance of the module for state exchanges.
struct ClapSide {
  // Opens its own module, creates the plug-in from PLUGIN_ID and initialises it, then looks up the
  // params and state extensions. None of these steps is checked, so callers rely on them
  // succeeding.
  ClapSide() {
    std::string error;
    module = testhost::Module::open(OMBREL_MODULE_PATH, error);
    plugin = testhost::Plugin::create(*module, host, PLUGIN_ID);
    plugin->init();
    params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    state = plugin->extension<clap_plugin_state>(CLAP_EXT_STATE);
  }
  // -1 is left when get_value writes nothing, so a missing parameter shows as a value no test
  // expects.
  double value(clap_id id) const {
    double v = -1.0;
    params->get_value(plugin->get(), id, &v);
    return v;
  }
  std::vector<std::uint8_t> save() const {
    MemoryStream stream;
    std::vector<std::uint8_t> bytes;
    // A non-capturing lambda converts to the plain function pointer that clap_ostream needs. The
    // target vector travels through ctx, and every write is accepted in full.
    clap_ostream out{&bytes, [](const clap_ostream* s, const void* b, uint64_t n) -> int64_t {
                       auto* v = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                       v->insert(v->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
                       return int64_t(n);
                     }};
    EXPECT_TRUE(state->save(plugin->get(), &out));
    return bytes;
  }
  // Feeds `bytes` to the plug-in's state load through a clap_istream that reads from a moving
  // offset.
  bool load(const std::vector<std::uint8_t>& bytes) const {
    struct In {
      const std::vector<std::uint8_t>* bytes;
      std::size_t at = 0;
    } in{&bytes};
    clap_istream stream{&in, [](const clap_istream* s, void* b, uint64_t n) -> int64_t {
                          auto* self = static_cast<In*>(s->ctx);
                          // Reads at most what is left. At the end it returns 0, which tells the
                          // plug-in the stream is exhausted.
                          const std::size_t k = std::min<std::size_t>(n, self->bytes->size() - self->at);
                          std::memcpy(b, self->bytes->data() + self->at, k);
                          self->at += k;
                          return int64_t(k);
                        }};
    return state->load(plugin->get(), &stream);
  }
  std::unique_ptr<testhost::Module> module;
  testhost::Host host;
  std::unique_ptr<testhost::Plugin> plugin;
  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;
};

// The bypass is part of the VST3 state: saved and restored, reported by the
// controller after setComponentState, switched by a call without samples;
// a state without it (older, or saved by the CLAP face) loads with it off,
// and the CLAP face loads a state that carries it.
TEST_F(Vst3, BypassIsSavedRestoredAndSwitchedInACallWithoutSamples) {
  // Checks that the bypass sent with no samples takes effect, that it survives save and load with
  // the plug-in inactive and active, and that the CLAP face loads such a state while a CLAP-made
  // state loads with the bypass off.
  const int32 block = 256;
  // 64 blocks of input. dry_after wraps around them, so an instance can be played for longer than
  // the signal lasts.
  const auto input = test_signal(2, std::size_t(block) * 64, 48000.0);
  // Each instance plays on through the signal from where it stopped.
  std::map<vst3host::Plugin*, int> played;
  // Whether the last of `blocks` blocks came out as the dry input. The effect
  // is transparent until its analysis has found the partials (a few blocks),
  // so every instance is first played for 16 blocks.
  const auto dry_after = [&](vst3host::Plugin& p, int blocks) {
    // Mix 100 % and A Amount 0.9 are queued each block, so a non-bypassed instance is audibly wet.
    std::vector<float> l(block), r(block);
    float* out[2] = {l.data(), r.data()};
    bool dry = false;
    vst3host::ParameterChanges audible, ignored;
    // An instance seen for the first time is played 16 extra blocks. The count in `played` then
    // lets later calls continue where the last one stopped.
    if (!played.count(&p)) blocks += 16;
    for (int k = 0; k < blocks; ++k) {
      // The block index cycles 0..63 through the input. For example, the 81st block played by an
      // instance reads block 16.
      const int b = played[&p]++ % 64;
      audible.clear();
      audible.add(MIX, 0, 1.0);
      audible.add(A_AMOUNT, 0, 0.9);
      float* in[2] = {const_cast<float*>(input[0].data()) + b * block, const_cast<float*>(input[1].data()) + b * block};
      EXPECT_EQ(p.process(in, out, 2, block, &audible, &ignored), kResultOk);
      // Only the left channel of the last block decides the result. Earlier blocks are
      // overwritten.
      dry = std::memcmp(l.data(), in[0], sizeof(float) * block) == 0;
    }
    return dry;
  };
  auto plugin = make();
  ASSERT_TRUE(plugin->start(48000.0, block, SpeakerArr::kStereo));
  vst3host::ParameterChanges flush, out;
  // A bypass change at offset 0 in a call with zero samples and null buffers, which hosts use to
  // pass parameter changes without audio.
  flush.add(BYPASS, 0, 1.0);
  // The zero-sample call must succeed without allocating.
  EXPECT_NO_ALLOC(EXPECT_EQ(plugin->process(nullptr, nullptr, 0, 0, &flush, &out), kResultOk));
  EXPECT_TRUE(dry_after(*plugin, 3)) << "the bypass set without samples did not take effect";
  std::vector<std::uint8_t> saved;
  ASSERT_TRUE(plugin->save(saved));

  auto restored = make();
  // The state is loaded before start. The controller must report the bypass from the component
  // state at once.
  ASSERT_TRUE(restored->load(saved));
  EXPECT_EQ(restored->controller()->getParamNormalized(BYPASS), 1.0);
  ASSERT_TRUE(restored->start(48000.0, block, SpeakerArr::kStereo));
  EXPECT_TRUE(dry_after(*restored, 3));
  // Restored while active: the next blocks fade to the dry sound.
  auto playing = make();
  ASSERT_TRUE(playing->start(48000.0, block, SpeakerArr::kStereo));
  // Not yet bypassed, so after warm-up and two more blocks the output is wet. The load below
  // happens while the instance is processing.
  EXPECT_FALSE(dry_after(*playing, 2));
  ASSERT_TRUE(playing->load(saved));
  EXPECT_TRUE(dry_after(*playing, 3));

  ClapSide clap;
  // A state saved by the VST3 face, bypass record included, must load on the CLAP face.
  ASSERT_TRUE(clap.load(saved)) << "the CLAP face refuses a VST3 state";
  // The CLAP face's own save carries no bypass, so loading it into the VST3 face must turn the
  // bypass off.
  const auto older = clap.save();
  ASSERT_TRUE(playing->load(older));
  EXPECT_EQ(playing->controller()->getParamNormalized(BYPASS), 0.0);
  EXPECT_FALSE(dry_after(*playing, 3));
  std::vector<std::uint8_t> off;
  // A VST3 state saved with the bypass off moves the other instance's controller back to 0,
  // replacing the bypass-on state it had loaded.
  ASSERT_TRUE(playing->save(off));
  ASSERT_TRUE(restored->load(off));
  EXPECT_EQ(restored->controller()->getParamNormalized(BYPASS), 0.0);
}

// The VST3 face sets no sample-rate limits of its own: at every rate it
// activates exactly when the CLAP face does (the validators' odd 1234.57 Hz
// among them), and what activates processes to finite output.
TEST_F(Vst3, SampleRatesAreThePluginsToAcceptOrRefuse) {
  // Valid, borderline and invalid rates, including 0, negative, NaN and infinity. The CLAP face's
  // activate is the reference for each one.
  for (const double rate : {1234.57, 999.0, 8000.0, 768000.0, 768001.0, 0.0, -48000.0, std::nan(""), double(INFINITY)}) {
    ClapSide clap;
    // A CLAP instance that activated is deactivated again. The ClapSide is then destroyed at the
    // end of the iteration.
    const bool clap_accepts = clap.plugin->activate(rate, 1, 64);
    if (clap_accepts) clap.plugin->deactivate();
    auto plugin = make();
    const bool vst3_accepts = plugin->start(rate, 64, SpeakerArr::kStereo);
    EXPECT_EQ(vst3_accepts, clap_accepts) << rate;
    // A rate both faces refuse needs no processing. A mismatch has already been reported above.
    if (!vst3_accepts) continue;
    std::vector<float> l(64, 0.25f), r(64, -0.25f);
    // The same buffers serve as input and output, so the plug-in processes in place.
    float* io[2] = {l.data(), r.data()};
    ASSERT_EQ(plugin->process(io, io, 2, 64, nullptr, nullptr), kResultOk) << rate;
    // Only the last sample of each channel is checked. By then the filters have run over the whole
    // block.
    EXPECT_TRUE(std::isfinite(l[63]) && std::isfinite(r[63])) << rate;
    plugin->stop();
  }
}

// The resonances ring on after the input stops: the component reports the
// plug-in's own tail, which a fully dry mix shortens to the latency alone.
TEST_F(Vst3, TheTailIsThePluginsOwn) {
  // A local MIX as a clap_id, since the CLAP events take CLAP ids and not the VST3 ParamID
  // constant.
  constexpr clap_id MIX = 10;
  // Mix at 100 % and at 0 %, given as plain percentages through a CLAP flush and carried into the
  // VST3 plug-in by the saved state.
  for (const double mix : {100.0, 0.0}) {
    ClapSide clap;
    testhost::InputEvents set;
    set.param_value(0, MIX, mix);
    testhost::OutputEvents ignored;
    // A flush sets the value without processing audio, so save() below already contains it.
    clap.params->flush(clap.plugin->get(), set.get(), ignored.get());
    auto plugin = make();
    ASSERT_TRUE(plugin->load(clap.save()));
    EXPECT_EQ(plugin->processor()->getTailSamples(), kNoTail) << "inactive";
    ASSERT_TRUE(plugin->start(48000.0, 256, SpeakerArr::kStereo));
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* io[2] = {l.data(), r.data()};
    // One block of silence, processed in place, before the tail is read.
    ASSERT_EQ(plugin->process(io, io, 2, 256, nullptr, nullptr), kResultOk);
    const uint32 tail = plugin->processor()->getTailSamples();
    const uint32 latency = plugin->processor()->getLatencySamples();
    if (mix == 0.0) {
      // A fully dry mix must report exactly the latency as its tail, with no ringing added.
      EXPECT_EQ(tail, latency);
    } else {
      // 4800 samples is 0.1 s and 48000 is 1 s at the 48 kHz rate started above.
      EXPECT_GT(tail, 4800u) << "at least a tenth of a second of ringing";
      EXPECT_LT(tail, 48000u);
    }
    plugin->stop();
  }
}

TEST_F(Vst3, TheProcessorNeedsNothingOfTheHostsTransport) {
  auto plugin = make();
  void* found = nullptr;
  // IProcessContextRequirements is reached through the component. The reference queryInterface
  // adds is released after the call.
  ASSERT_EQ(plugin->component()->queryInterface(IProcessContextRequirements::iid, &found), kResultOk);
  auto* requirements = static_cast<IProcessContextRequirements*>(found);
  // 0 means none of the interface's flags are set, so the plug-in asks the host for no transport
  // or tempo fields.
  EXPECT_EQ(requirements->getProcessContextRequirements(), 0u);
  requirements->release();
}

// Moves state both ways between the faces: a VST3 save loaded by CLAP after host automation, and a
// CLAP save loaded by VST3 and checked through the controller and a second round trip.
TEST_F(Vst3, StateMovesBetweenTheTwoFacesBothWays) {
  // VST3 to CLAP: values set by host automation are saved by the component.
  auto plugin = make();
  ASSERT_TRUE(plugin->start(48000.0, 64, SpeakerArr::kStereo));
  vst3host::ParameterChanges changes, out_changes;
  // Normalised 0.42 for Mix, the top step of Grid and the top of Width's range, at three different
  // offsets within one 64-sample block.
  changes.add(MIX, 0, 0.42);
  changes.add(GRID, 10, 1.0);
  changes.add(WIDTH, 20, 1.0);
  std::vector<float> l(64, 0.1f), r(64, 0.1f);
  float* io[2] = {l.data(), r.data()};
  ASSERT_EQ(plugin->process(io, io, 2, 64, &changes, &out_changes), kResultOk);
  // Stopped before saving, so the values taken from the queues during processing are what the
  // component saves.
  plugin->stop();
  std::vector<std::uint8_t> saved;
  ASSERT_TRUE(plugin->save(saved));
  ASSERT_GE(saved.size(), 12u);
  // The first four bytes of the saved state are the tag "WEFT", also used by the session check
  // further down to find the values.
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "WEFT");
  ClapSide clap;
  ASSERT_TRUE(clap.load(saved));
  // FLOAT_EQ since 0.42 scaled to 42 need not be exact. Grid's top of 3 values is plain 2 and
  // Width's top is 200, both exact.
  EXPECT_FLOAT_EQ(float(clap.value(MIX)), 42.0f);
  EXPECT_EQ(clap.value(GRID), 2.0);
  EXPECT_EQ(clap.value(WIDTH), 200.0);

  // CLAP to VST3: the component takes the blob and the controller follows it.
  ClapSide other;
  testhost::InputEvents set;
  set.param_value(0, FOCUS, 75.0);
  set.param_value(0, A_DIV, 3.0);
  testhost::OutputEvents ignored;
  // Focus 75 % and A Divisor plain 3 are set on a separate CLAP instance, so nothing is shared
  // with the instance above.
  other.params->flush(other.plugin->get(), set.get(), ignored.get());
  const auto blob = other.save();
  auto second = make();
  ASSERT_TRUE(second->load(blob));
  EXPECT_DOUBLE_EQ(second->controller()->getParamNormalized(FOCUS), 0.75);
  // A Divisor has 7 steps, so plain 3 normalises to 3/7.
  EXPECT_DOUBLE_EQ(second->controller()->getParamNormalized(A_DIV), 3.0 / 7.0);
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(second->save(again));
  // A third CLAP instance checks that the VST3 face's save kept the values it loaded.
  ClapSide check;
  ASSERT_TRUE(check.load(again));
  EXPECT_EQ(check.value(FOCUS), 75.0);
  EXPECT_EQ(check.value(A_DIV), 3.0);
}

// Malformed bytes must be refused by both the component and the controller and must leave the
// saved state and the controller's Mix exactly as before.
TEST_F(Vst3, BadStateBytesAreRefusedAndChangeNothing) {
  auto plugin = make();
  ClapSide clap;
  testhost::InputEvents set;
  set.param_value(0, MIX, 33.0);
  testhost::OutputEvents ignored;
  clap.params->flush(clap.plugin->get(), set.get(), ignored.get());
  // Mix is first set to 33 through a CLAP state, so a refused load that fell back to defaults
  // would show in the comparisons.
  ASSERT_TRUE(plugin->load(clap.save()));
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(plugin->save(before));
  const double mix_before = plugin->controller()->getParamNormalized(MIX);

  std::vector<std::uint8_t> truncated = before;
  // Cut to 20 bytes, which keeps the tag but not the full value list.
  truncated.resize(20);
  std::vector<std::uint8_t> newer = before;
  // Byte 4, right after the four-byte tag, set to 9 gives the bytes of a newer state than this
  // face knows.
  newer[4] = 9;
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {'W', 'E'}, {'N', 'O', 'P', 'E', 3, 0, 0, 0, 0, 0, 0, 0}, truncated, newer};
  for (const auto& bytes : bad) {
    // Each call gets its own stream, since reading moves a stream's position and the controller
    // must see the bytes from the start.
    MemoryStream to_component(const_cast<std::uint8_t*>(bytes.data()), TSize(bytes.size()));
    EXPECT_NE(plugin->component()->setState(&to_component), kResultOk) << bytes.size();
    MemoryStream to_controller(const_cast<std::uint8_t*>(bytes.data()), TSize(bytes.size()));
    EXPECT_NE(plugin->controller()->setComponentState(&to_controller), kResultOk) << bytes.size();
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(plugin->save(after));
    // After every refused load the saved bytes still match the state from before the attempts.
    EXPECT_EQ(after, before);
    EXPECT_EQ(plugin->controller()->getParamNormalized(MIX), mix_before);
  }
  // A null stream must also be refused.
  EXPECT_NE(plugin->component()->setState(nullptr), kResultOk);
}

// Runs a shell command with stderr merged into stdout and returns the text. A non-zero or abnormal
// exit puts "failed: " in front, which callers test for as a prefix.
std::string run_tool(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string text;
  // If popen fails the text is empty. It has no "failed" prefix, so callers see it through their
  // own search for expected output.
  if (!pipe) return text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = pclose(pipe);
  // WIFEXITED excludes termination by a signal. The exit code is only read for a normal exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text = "failed: " + text;
  return text;
}

// Renders a file with the command-line render tool and with the VST3 face set up as a host
// restores a project. After shifting by the reported latency the two must match bitwise at both
// block sizes.
TEST_F(Vst3, SettingsGiveTheSamplesOfOmbrelRenderBitForBit) {
  test_support::TempDir dir;
  const double rate = 48000.0;
  const auto input = test_signal(2, 12000, rate);
  const auto wav_in = dir.path() / "in.wav";
  {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // A 32-bit float WAV, so the input samples reach the tool without quantisation.
    SNDFILE* f = sf_open(wav_in.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < input[0].size(); ++i) {
      interleaved.push_back(input[0][i]);
      interleaved.push_back(input[1][i]);
    }
    // sf_writef_float counts frames, so one frame is a left and right pair from the interleaved
    // buffer.
    sf_writef_float(f, interleaved.data(), sf_count_t(input[0].size()));
    sf_close(f);
  }
  // Mix 100 %, Focus 100 %, A at 2/1, some resonance, as a musician types them.
  struct Setting {
    const char* text;
    clap_id id;
    double plain;
  };
  // Each row gives the text the tool receives and the plain value the hosts send. The multiplier
  // and divisor show plain + 1, so "2" is 1.0 and "1" is 0.0.
  const Setting settings[] = {{"Mix=100", MIX, 100.0},           {"Focus=100", FOCUS, 100.0},
                              {"A Multiplier=2", A_MULT, 1.0},   {"A Divisor=1", A_DIV, 0.0},
                              {"Resonance=60", RESONANCE, 60.0}, {"Mode=Stereo", MODE, 1.0}};
  // Block 31 does not divide 12000, so its last block is short.
  for (const int32 block : {31, 512}) {
    const auto wav_out = dir.path() / ("out" + std::to_string(block) + ".wav");
    // Paths are wrapped in single quotes for the shell, so spaces in the temporary directory do
    // not split arguments.
    std::string command = std::string("'") + OMBREL_RENDER_PATH + "' --plugin '" + OMBREL_MODULE_PATH + "' '" +
                          wav_in.string() + "' -o '" + wav_out.string() + "' --block " + std::to_string(block);
    for (const Setting& s : settings) command += std::string(" --set '") + s.text + "'";
    const std::string said = run_tool(command);
    // rfind with position 0 matches only at the start, so "failed" elsewhere in the tool's output
    // is not taken as failure.
    ASSERT_EQ(said.rfind("failed", 0), std::string::npos) << said;
    SF_INFO info{};
    SNDFILE* f = sf_open(wav_out.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    std::vector<float> rendered(std::size_t(info.frames) * 2);
    sf_readf_float(f, rendered.data(), info.frames);
    sf_close(f);
    // The tool writes as many frames as it read. The comparison below depends on equal lengths.
    ASSERT_EQ(std::size_t(info.frames), input[0].size());

    // The VST3 host restores a project: the state first (here made by the CLAP
    // face with the same values), then the same values as points at sample 0.
    ClapSide clap;
    testhost::InputEvents set;
    for (const Setting& s : settings) set.param_value(0, s.id, s.plain);
    testhost::OutputEvents ignored;
    clap.params->flush(clap.plugin->get(), set.get(), ignored.get());
    auto plugin = make();
    // The CLAP state is loaded before start, and the same values follow as queue points at sample
    // 0, the order in which a project restore arrives.
    ASSERT_TRUE(plugin->load(clap.save()));
    ASSERT_TRUE(plugin->start(rate, block, SpeakerArr::kStereo));
    std::vector<Point> points;
    // Plain values are converted back through the controller, so the queue carries exactly the
    // normalised value of each plain setting.
    for (const Setting& s : settings) points.push_back({0, s.id, plugin->controller()->plainParamToNormalized(s.id, s.plain)});
    const Rendered vst3 = render_vst3(*plugin, input, block, points);
    // ombrel-render lines its output up with the input as a host does with the
    // reported latency; the VST3 face's output is the plug-in's, that much later.
    const std::size_t latency = plugin->processor()->getLatencySamples();
    // Needed so that the loop below compares at least one sample.
    ASSERT_LT(latency, input[0].size());
    std::size_t differing = 0;
    // VST3 sample i + latency lines up with tool frame i. The last `latency` tool frames have no
    // counterpart and are skipped.
    for (std::size_t i = 0; i + latency < input[0].size(); ++i) {
      // The tool's output is interleaved: frame i holds left at 2i and right at 2i + 1.
      differing += std::memcmp(&vst3.channels[0][i + latency], &rendered[2 * i], sizeof(float)) != 0;
      differing += std::memcmp(&vst3.channels[1][i + latency], &rendered[2 * i + 1], sizeof(float)) != 0;
    }
    EXPECT_EQ(differing, 0u) << "block " << block << ", latency " << latency;
  }
}

TEST_F(Vst3, ModuleInfoListsTheFactorysClasses) {
  // Runs the module-info tool on the module and looks for each class id and descriptive field in
  // its JSON text.
  const std::string text = run_tool(std::string("'") + OMBREL_MODULEINFO_PATH + "' '" + OMBREL_MODULE_PATH + "'");
  for (const std::string& wanted : {std::string("\"CID\": \"") + COMPONENT_CID + "\"",
                                   std::string("\"CID\": \"") + CONTROLLER_CID + "\"",
                                   std::string("\"Sub Categories\": [\"Fx\", \"Filter\"]"),
                                   std::string("\"Vendor\": \"Tarnwick Labs\""), std::string("\"Version\": \"0.3.0\""),
                                   std::string("\"Name\": \"Ombrel\"")}) {
    // A plain substring search, so the exact spacing of the JSON, with a space after each colon,
    // is part of what is checked.
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
  }
}

// Amplitude of the frequency f in x (Goertzel), over a whole number of its periods.
double amplitude(const std::vector<float>& x, std::size_t from, std::size_t count, double f, double rate) {
  // w is the angle per sample of frequency f. At 220 Hz and 48 kHz that is about 0.0288 rad.
  const double w = 2.0 * 3.141592653589793 * f / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  // Goertzel recursion s0 = x + 2cos(w) * s1 - s2, run over the samples [from, from + count). The
  // caller keeps this range inside x.
  for (std::size_t i = from; i < from + count; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The real and imaginary parts of the frequency bin are taken from the last two states.
  const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
  // Scaling by 2/count turns the bin magnitude into the peak amplitude of a sinusoid at f.
  return 2.0 * std::sqrt(re * re + im * im) / double(count);
}

// How far the even harmonics of a 220 Hz sawtooth are lifted above the odd
// ones, in dB: each harmonic's level is taken relative to the sawtooth's own
// 1/k fall, then the even ones (2, 4, 6, 8) are averaged against the odd
// ones (3, 5, 7, 9). Measured from 0.5 s, when the analysis has settled.
double even_odd_lift(const std::vector<float>& left, double rate) {
  // From 0.5 s onward, for example 24000 samples at 48 kHz. The signal must hold at least 1.5 s,
  // which the callers' lengths provide.
  const std::size_t from = std::size_t(rate / 2);
  // One second of samples holds 220k whole periods of harmonic k at 220k Hz, so every harmonic is
  // measured without leakage from a partial period.
  const std::size_t count = std::size_t(rate);  // 220 whole periods
  double even = 0.0, odd = 0.0;
  for (int k = 2; k <= 9; ++k) {
    // A sawtooth's k-th harmonic falls as 1/k, so multiplying by k gives every harmonic of the dry
    // saw the same level. 1e-12 keeps log10 away from zero.
    const double level = 20.0 * std::log10(amplitude(left, from, count, 220.0 * k, rate) * k + 1e-12);
    (k % 2 == 0 ? even : odd) += level / 4.0;
  }
  // Each of the four even and four odd levels adds a quarter, so this is the difference of their
  // averages. It is near 0 dB for the plain sawtooth.
  return even - odd;
}

// Reads a sound file and returns its first channel. It also sets `rate` when the file opens;
// otherwise it returns an empty vector and leaves `rate` untouched.
std::vector<float> read_left(const std::filesystem::path& path, int& rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  // libsndfile returns interleaved frames. The left sample of frame i is at i * channels.
  std::vector<float> all(std::size_t(info.frames) * std::size_t(info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  std::vector<float> left(std::size_t(info.frames));
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = all[i * std::size_t(info.channels)];
  return left;
}

// A real VST3 host: Ardour scans the bundle, builds a session headless with our
// VST3 on a track fed by a test sawtooth, and exports it; the even/odd lift of
// its export matches ombrel-render's through CLAP within 1 dB. Skipped where
// Ardour is not installed (the test command installs it).
TEST_F(Vst3, ArdourPlaysTheVst3AsTheClapFaceSoundsWithin1dB) {
#if defined(__SANITIZE_ADDRESS__)
  // Leaves the test at once in sanitizer builds, before any tool is checked.
  GTEST_SKIP() << "Ardour cannot load a module built with AddressSanitizer";
#endif
  // Fixed install paths of the DAW's Lua session tool, its exporter and its VST3 scanner. A
  // missing one skips the test.
  const char* ardour_lua = "/usr/bin/ardour7-lua";
  const char* ardour_export = "/usr/bin/ardour7-export";
  const char* scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
  for (const char* tool : {ardour_lua, ardour_export, scanner}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  namespace fs = std::filesystem;
  test_support::TempDir home("ombrel-ardour");
  // The bundle is laid out in the user's VST3 folder under the temporary home, with the module as
  // Contents/x86_64-linux/Ombrel.so, the Linux form of a VST3 bundle.
  const fs::path bundle = home.path() / ".vst3" / "Ombrel.vst3";
  fs::create_directories(bundle / "Contents" / "x86_64-linux");
  fs::copy_file(OMBREL_MODULE_PATH, bundle / "Contents" / "x86_64-linux" / "Ombrel.so");
  const fs::path scripts = home.path() / ".config" / "ardour7" / "scripts";
  fs::create_directories(scripts);
  // The test sawtooth script goes into the DAW's script folder under the same home, where the
  // session scripts can use it.
  fs::copy_file(fs::path(OMBREL_ARDOUR_DIR) / "ombrel_test_saw.lua", scripts / "ombrel_test_saw.lua");

  // Ardour runs with this folder as its home, so nothing of the user's changes.
  const std::string env = "HOME='" + home.path().string() + "' XDG_CONFIG_HOME='" + (home.path() / ".config").string() +
                          "' XDG_CACHE_HOME='" + (home.path() / ".cache").string() + "' ";
  // Ardour's plug-in manager first notes the new bundle, its scanner then
  // indexes it, and only then does the session tool offer it.
  const std::string noted = run_tool(env + "timeout 120 " + ardour_lua + " '" + OMBREL_ARDOUR_DIR + "/discover.lua' '" +
                                     (home.path() / "scratch").string() + "'");
  // The discovery script prints "discovered" once the DAW has noted the new bundle.
  ASSERT_NE(noted.find("discovered"), std::string::npos) << noted;
  // The scanner loads the DAW's own libraries from /usr/lib/ardour7 and must name the plug-in in
  // its output.
  const std::string scan = run_tool(env + "LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 " + scanner + " '" +
                                    bundle.string() + "'");
  ASSERT_NE(scan.find("Found Plugin: Ombrel"), std::string::npos) << scan;
  const fs::path session = home.path() / "session";
  const std::string made = run_tool(env + "timeout 120 " + ardour_lua + " '" + OMBREL_ARDOUR_DIR +
                                    "/session.lua' '" + session.string() + "' check");
  // The session script prints "session saved" after building the track with the plug-in.
  ASSERT_NE(made.find("session saved"), std::string::npos) << made;

  // The session range (two seconds at 48 kHz, in Ardour's superclock units of
  // 1/282240000 s): the Lua session tool offers no call to set it.
  const fs::path file = session / "check.ardour";
  std::string xml;
  {
    std::ifstream in(file);
    xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string empty = "<Locations/>";
  // The saved session has an empty <Locations/> element, which is replaced by one holding the
  // session range.
  const std::size_t at = xml.find(empty);
  ASSERT_NE(at, std::string::npos);
  // The end value 564480000 is 2 s * 282240000 superclock units per second.
  xml.replace(at, empty.size(),
              "<Locations><Location id=\"900001\" name=\"session\" start=\"a0\" end=\"a564480000\" "
              "flags=\"IsSessionRange\" locked=\"0\" timestamp=\"1\" cue=\"0\"/></Locations>");
  // The edited XML overwrites the session file before export.
  std::ofstream(file) << xml;
  const fs::path exported = home.path() / "ardour.wav";
  // The export is a lambda so that it can be run a second time if the first file comes back empty.
  const auto export_session = [&] {
    return run_tool(env + "timeout 120 " + ardour_export + " -b float -o '" + exported.string() + "' '" +
                    session.string() + "' check");
  };
  std::string said = export_session();
  int rate = 0;
  // An empty vector stands for both a missing file and a file without frames.
  std::vector<float> ardour = fs::exists(exported) ? read_left(exported, rate) : std::vector<float>{};
  if (ardour.empty()) {
    // Ardour's headless export has been seen to stall until the timeout on a
    // machine starved of CPU, leaving an empty file; a second export of the
    // same session tells that apart from a plug-in that never lets it finish.
    std::printf("Ardour's first export came back empty; exporting again\n%s\n", said.c_str());
    // The empty file is removed first, so the existence check after the second export only sees a
    // new file.
    fs::remove(exported);
    said = export_session();
    ardour = fs::exists(exported) ? read_left(exported, rate) : std::vector<float>{};
  }
  ASSERT_TRUE(fs::exists(exported)) << said;
  ASSERT_EQ(rate, 48000);
  // even_odd_lift reads up to 1.5 s, that is 72000 samples at 48 kHz, so at least that many are
  // needed.
  ASSERT_GE(ardour.size(), std::size_t(rate) * 3 / 2 + 1);

  // The CLAP face: the same sawtooth through ombrel-render with the same settings.
  std::vector<float> saw(std::size_t(2 * rate));
  double phase = 0.0;
  for (float& x : saw) {
    x = float(0.4 * (2.0 * phase - 1.0));
    phase += 220.0 / rate;
    if (phase >= 1.0) phase -= 1.0;
  }
  const fs::path input = home.path() / "saw.wav", clap_out = home.path() / "clap.wav";
  {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    sf_writef_float(f, saw.data(), sf_count_t(saw.size()));
    sf_close(f);
  }
  // Without --block the tool uses its own block size. The settings match the ones the session
  // script gives the plug-in.
  const std::string rendered = run_tool(std::string("'") + OMBREL_RENDER_PATH + "' --plugin '" + OMBREL_MODULE_PATH +
                                        "' '" + input.string() + "' -o '" + clap_out.string() +
                                        "' --set Mix=100 --set Focus=100 --set 'A Multiplier=2' --set 'A Divisor=1'");
  int clap_rate = 0;
  const std::vector<float> clap = read_left(clap_out, clap_rate);
  // The tool's output must be as long as its input, or the rendered file is taken as failed.
  ASSERT_EQ(clap.size(), saw.size()) << rendered;

  // The session keeps the component's own state (base64 in the plug-in's
  // <chunk>): it holds the values Ardour gave through setParamNormalized and
  // its queues, and the bypass record.
  {
    // The plug-in's state is the base64 text between <chunk> and </chunk> in the session XML as
    // read before the edit.
    const std::size_t from = xml.find("<chunk>"), to = xml.find("</chunk>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << "no plug-in state in the session";
    std::vector<std::uint8_t> chunk;
    unsigned bits = 0, held = 0;
    // from + 7 skips the seven characters of "<chunk>".
    for (std::size_t i = from + 7; i < to; ++i) {
      const char c = xml[i];
      const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* digit = std::strchr(digits, c);
      // Characters outside the alphabet, such as '=' padding and whitespace, are skipped. strchr
      // would find the terminator for '\0', so that character is excluded as well.
      if (!digit || c == '\0') continue;
      // Each base64 digit adds 6 bits. Once 8 or more are held, the top 8 form the next byte and
      // the remainder stays in `bits`.
      bits = (bits << 6) | unsigned(digit - digits);
      held += 6;
      if (held >= 8) {
        held -= 8;
        chunk.push_back(std::uint8_t(bits >> held));
      }
    }
    const std::string text(chunk.begin(), chunk.end());
    // The component state begins at the tag. The fields below are read at fixed offsets from it.
    const std::size_t weft = text.find("WEFT");
    ASSERT_NE(weft, std::string::npos);
    std::map<std::uint32_t, float> saved;
    std::uint32_t count = 0;
    // The value count is read 8 bytes after the tag. Entries of 8 bytes, an id then a float, start
    // at tag + 12, in the machine's byte order.
    std::memcpy(&count, chunk.data() + weft + 8, 4);
    // Entry k ends at tag + 12 + 8k + 8 = tag + 20 + 8k, so the loop stops at the count or at the
    // first entry that would run past the chunk.
    for (std::uint32_t k = 0; k < count && weft + 20 + 8 * k <= chunk.size(); ++k) {
      std::uint32_t id = 0;
      float value = 0.0f;
      std::memcpy(&id, chunk.data() + weft + 12 + 8 * k, 4);
      std::memcpy(&value, chunk.data() + weft + 16 + 8 * k, 4);
      saved[id] = value;
    }
    // The stored values are plain: Mix and Focus 100, A Multiplier 1.0 for "2" and A Divisor 0.0
    // for "1".
    EXPECT_EQ(saved[MIX], 100.0f);
    EXPECT_EQ(saved[FOCUS], 100.0f);
    EXPECT_EQ(saved[A_MULT], 1.0f);
    EXPECT_EQ(saved[A_DIV], 0.0f);
    // The bypass record is searched for only after the tag, so the other bytes of the chunk cannot
    // produce a false match.
    EXPECT_NE(text.find("BYPS", weft), std::string::npos) << "the bypass is not in the saved state";
  }

  // Ardour opens the saved session again: the values the controller was given
  // through setParamNormalized come back from the saved state.
  const std::string reloaded = run_tool(env + "timeout 120 " + ardour_lua + " '" + OMBREL_ARDOUR_DIR + "/reload.lua' '" +
                                        session.string() + "' check");
  // The reload script prints "session reloaded" and then one "param Name=value" line per
  // parameter. The values below are plain, as in the saved state.
  ASSERT_NE(reloaded.find("session reloaded"), std::string::npos) << reloaded;
  for (const char* wanted : {"param Mix=100\n", "param Focus=100\n", "param A Multiplier=1\n", "param A Divisor=0\n"}) {
    EXPECT_NE(reloaded.find(wanted), std::string::npos) << wanted << reloaded;
  }

  // The dry saw is measured too, which confirms that the measure gives about 0 dB for an
  // unprocessed input.
  const double dry_lift = even_odd_lift(saw, rate);
  const double clap_lift = even_odd_lift(clap, rate);
  const double ardour_lift = even_odd_lift(ardour, rate);
  std::printf("even/odd lift: dry %.2f dB, CLAP %.2f dB, Ardour %.2f dB\n", dry_lift, clap_lift, ardour_lift);
  // The effect lifts the even harmonics clearly, and Ardour hears the same.
  EXPECT_NEAR(dry_lift, 0.0, 0.2);
  // The CLAP face must lift the even harmonics by more than 3 dB, and the DAW's export must come
  // within 1 dB of that lift.
  EXPECT_GT(clap_lift, 3.0);
  EXPECT_NEAR(ardour_lift, clap_lift, 1.0) << "dry " << dry_lift << " dB, CLAP " << clap_lift << " dB, Ardour "
                                           << ardour_lift << " dB";
}

}  // namespace

// The adapter's own pieces: class ids, the normalised mapping, UTF-16 texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "handshake.hpp"
#include "hosted_plugin.hpp"
#include "lattica/vst3/entry.hpp"
#include "vst_util.hpp"

namespace {

std::string hex(const lattica::vst3::ClassId& id) {
  std::string out;
  char two[3];
  for (const auto b : id) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

TEST(ClassIds, AreFixedByTheClapIdAlone) {
  // Projects store these: a change to the derivation must fail here.
  const auto ids = lattica::vst3::class_ids("labs.tarnwick.ombrel");
  EXPECT_EQ(hex(ids.component), "A8F38A47CC45938BB36531D2AF01B5E1");
  EXPECT_EQ(hex(ids.controller), "F790FCCB1CC0CCFC401C043172F743E7");
  const auto other = lattica::vst3::class_ids("labs.tarnwick.ombrel ");
  EXPECT_NE(hex(other.component), hex(ids.component));
}

TEST(ParamEntry, MapsNormalisedValuesOntoThePlainRange) {
  lattica::vst3::ParamEntry width;
  width.min = 10.0, width.max = 200.0;
  lattica::vst3::ParamEntry grid;
  grid.min = 0.0, grid.max = 2.0, grid.steps = 2;
  struct Row {
    const lattica::vst3::ParamEntry* p;
    double normalised, plain;
  };
  for (const Row& r : {Row{&width, 0.0, 10.0}, Row{&width, 1.0, 200.0}, Row{&width, 0.5, 105.0},
                       Row{&width, -3.0, 10.0}, Row{&width, 7.0, 200.0}, Row{&grid, 0.0, 0.0},
                       Row{&grid, 0.33, 0.0}, Row{&grid, 1.0 / 3.0, 1.0}, Row{&grid, 0.5, 1.0},
                       Row{&grid, 0.67, 2.0}, Row{&grid, 1.0, 2.0}}) {
    EXPECT_DOUBLE_EQ(r.p->to_plain(r.normalised), r.plain) << r.normalised;
  }
  EXPECT_DOUBLE_EQ(grid.to_normalised(1.0), 0.5);
  EXPECT_DOUBLE_EQ(grid.to_normalised(9.0), 1.0);
  EXPECT_DOUBLE_EQ(width.to_normalised(105.0), 0.5);
  EXPECT_DOUBLE_EQ(width.to_plain(std::nan("")), 10.0);
  for (int k = 0; k <= 2; ++k) EXPECT_EQ(grid.to_plain(grid.to_normalised(k)), k);
}

TEST(Texts, CrossBetweenUtf8AndUtf16) {
  Steinberg::Vst::String128 wide{};
  for (const std::string text : {"Width", "50 cents", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\xB5 note"}) {
    lattica::vst3::to_utf16(text, wide, 128);
    EXPECT_EQ(lattica::vst3::to_utf8(wide), text);
  }
  // Too long: cut, still terminated.
  lattica::vst3::to_utf16(std::string(300, 'x'), wide, 128);
  EXPECT_EQ(lattica::vst3::to_utf8(wide), std::string(127, 'x'));
  // A surrogate pair is never cut in half.
  Steinberg::Vst::TChar small[3];
  lattica::vst3::to_utf16("a\xF0\x9F\x8E\xB5", small, 3);
  EXPECT_EQ(lattica::vst3::to_utf8(small), "a");
}

// A peer that keeps the link each message names, as a controller does.
class Peer final : public Steinberg::Vst::IConnectionPoint {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void**) override { return Steinberg::kNoInterface; }
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
    if (received) received->release();
    received = lattica::vst3::receive_handshake(message);
    if (forge && message) {
      // What a stale message from another process, or a forged one, carries.
      Steinberg::int64 address = 0;
      message->getAttributes()->getInt(lattica::vst3::HANDSHAKE_ADDRESS, address);
      forged_other_process = lattica::vst3::ProcessingLink::claim(address, Steinberg::int64(::getpid()) + 1);
      forged_address = lattica::vst3::ProcessingLink::claim(address + 8, ::getpid());
    }
    return Steinberg::kResultOk;
  }
  lattica::vst3::ProcessingLink* received = nullptr;
  bool forge = false;
  lattica::vst3::ProcessingLink* forged_other_process = nullptr;
  lattica::vst3::ProcessingLink* forged_address = nullptr;
};

TEST(Handshake, NamesTheLiveLinkOfThisProcessOnly) {
  auto* link = new lattica::vst3::ProcessingLink(nullptr);
  Peer peer;
  peer.forge = true;
  // No host context: the message is one of our own.
  ASSERT_TRUE(lattica::vst3::send_handshake(&peer, nullptr, *link));
  EXPECT_EQ(peer.received, link);
  EXPECT_EQ(peer.forged_other_process, nullptr);
  EXPECT_EQ(peer.forged_address, nullptr);
  // The link outlives its component for as long as the controller holds it;
  // once gone, its address names nothing.
  const auto address = Steinberg::int64(reinterpret_cast<std::intptr_t>(link));
  link->release();
  EXPECT_EQ(lattica::vst3::ProcessingLink::claim(address, ::getpid()), peer.received);
  peer.received->release();  // the claim's reference
  peer.received->release();  // the controller's
  EXPECT_EQ(lattica::vst3::ProcessingLink::claim(address, ::getpid()), nullptr);
}

// The bypass record after the plug-in's own fields: found only there.
TEST(BypassRecord, FollowsThePluginsFieldsOfEveryVersion) {
  const auto header = [](std::uint32_t version, std::uint32_t count) {
    std::vector<std::uint8_t> b = {'W', 'E', 'F', 'T', std::uint8_t(version), 0, 0, 0, std::uint8_t(count), 0, 0, 0};
    b.resize(b.size() + 8 * count, 0);
    if (version >= 2) b.insert(b.end(), {0, 0, 0x80, 0x3f});  // zoom 1.0
    return b;
  };
  auto v3 = header(3, 2);
  v3.insert(v3.end(), {1, 0, 0, 0, 1, 0, 'k', 4, 0, 'B', 'Y', 'P', 'S'});  // one entry whose value ends in "BYPS"
  struct Row {
    std::vector<std::uint8_t> state;
    bool append;
    std::optional<bool> expected;
  };
  std::vector<Row> rows = {{header(1, 3), true, true}, {header(2, 0), true, true}, {v3, true, true},
                           {v3, false, std::nullopt}, {header(3, 1), false, std::nullopt},
                           {{'N', 'O', 'P', 'E'}, true, std::nullopt}};
  rows[4].state.insert(rows[4].state.end(), {0, 0, 0, 0});  // no entries
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::uint8_t> state = rows[i].state;
    if (rows[i].append) lattica::vst3::append_bypass(state, true);
    EXPECT_EQ(lattica::vst3::read_bypass(state), rows[i].expected) << i;
  }
  auto off = header(2, 1);
  lattica::vst3::append_bypass(off, false);
  EXPECT_EQ(lattica::vst3::read_bypass(off), false);
  // A state cut inside the record is read as having none.
  off.pop_back();
  EXPECT_EQ(lattica::vst3::read_bypass(off), std::nullopt);
}

}  // namespace

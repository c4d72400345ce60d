/*
 * Exercises the state blob format. Tests cover the exact bytes of a version-3 encoding, reading
 * versions 1 to 3, the error kind and message for each malformed blob, and how UI texts are cut
 * and made valid UTF-8. Random corruption checks that decode either refuses for the reason the
 * header gives or returns exactly what the bytes hold. Blob writes inputs field by field in the
 * same little-endian layout as encode, so expected and hostile blobs are built by hand. decoded()
 * expects success and falls back to an empty state, so a failure is reported without stopping the
 * test.
 */
#include "lattica/clap/state_blob.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <variant>

#include "lattica/core/zoom.hpp"

namespace lattica {
namespace {

// Ids 1, 7 and 12 map to indices 0, 1 and 2, which the expected values pairs use.
const ParamSpec TABLE[] = {
    continuous("A", 0, 100, 25).id(1),
    continuous("B", 0, 1, 0.5f).id(7),
    continuous("C", -1, 1, 0).id(12),
};

const ParamIds& ids() {
  // std::get throws if build refuses the table. The map is built once and shared by every test.
  static const ParamIds map = std::get<ParamIds>(ParamIds::build(TABLE));
  return map;
}

// A blob of any version, written field by field.
struct Blob {
  std::vector<std::uint8_t> bytes;
  // Raw bytes with no length prefix or terminator, so tests add the u16 lengths themselves.
  Blob& text(const char* s) {
    bytes.insert(bytes.end(), s, s + std::strlen(s));
    return *this;
  }
  Blob& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Blob& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Blob& u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
};

DecodedState decoded(const std::vector<std::uint8_t>& bytes) {
  auto result = decode(bytes, ids());
  EXPECT_TRUE(std::holds_alternative<DecodedState>(result));
  return std::holds_alternative<DecodedState>(result) ? std::get<DecodedState>(result) : DecodedState{};
}

TEST(StateBlob, EncodesVersionThreeByteForByte) {
  const float values[] = {80, 0.25f, -1};
  const UiEntry ui[] = {{"page.main", "0"}, {"k", "\xC3\xA9"}};
  const auto bytes = encode(TABLE, values, ui, 1.5f);
  // The layout in order: magic, version 3, count 3, three id/value records, zoom 1.5, UI count 2,
  // then each text as a u16 length and its bytes. The two-byte character makes the last length 2.
  const auto expected = Blob{}
                            .text("WEFT")
                            .u32(3)
                            .u32(3)
                            .u32(1).f32(80)
                            .u32(7).f32(0.25f)
                            .u32(12).f32(-1)
                            .f32(1.5f)
                            .u32(2)
                            .u16(9).text("page.main").u16(1).text("0")
                            .u16(1).text("k").u16(2).text("\xC3\xA9")
                            .bytes;
  EXPECT_EQ(bytes, expected);
  const DecodedState back = decoded(bytes);
  EXPECT_EQ(back.values, (std::vector<std::pair<std::size_t, float>>{{0, 80}, {1, 0.25f}, {2, -1}}));
  EXPECT_EQ(back.zoom, 1.5f);
  EXPECT_EQ(back.ui, (std::vector<UiEntry>(std::begin(ui), std::end(ui))));
}

TEST(StateBlob, ReadsEveryVersion) {
  // Version 1 ends after its records, so the trailing junk is never read. The zoom stays unset and
  // the UI list stays empty.
  const DecodedState v1 = decoded(Blob{}.text("WEFT").u32(1).u32(2).u32(1).f32(60).u32(7).f32(0.75f).text("junk").bytes);
  EXPECT_EQ(v1.values, (std::vector<std::pair<std::size_t, float>>{{0, 60}, {1, 0.75f}}));
  EXPECT_FALSE(v1.zoom);
  EXPECT_TRUE(v1.ui.empty());

  // Version 2 adds only the zoom: 1.1 comes back as the step 1.0.
  const DecodedState v2 = decoded(Blob{}.text("WEFT").u32(2).u32(1).u32(11).f32(5).f32(1.1f).bytes);
  EXPECT_TRUE(v2.values.empty()) << "id 11 is unknown and skipped";
  EXPECT_EQ(v2.zoom, 1.0f) << "snapped to a zoom step";

  // A NaN zoom is dropped, not snapped.
  const DecodedState nan_zoom = decoded(Blob{}.text("WEFT").u32(2).u32(0).f32(NAN).bytes);
  EXPECT_FALSE(nan_zoom.zoom);

  // A record with id 0xFFFFFFFF is not kept, even though the rest of this version-3 blob is valid.
  const DecodedState no_id = decoded(Blob{}.text("WEFT").u32(3).u32(1).u32(0xFFFFFFFF).f32(1).f32(1).u32(0).bytes);
  EXPECT_TRUE(no_id.values.empty());
}

TEST(StateBlob, RefusesBadBlobsWithTheirMessages) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // A wrong magic wins even when the rest is well formed. Versions 0 and 4 are both unsupported.
  // With 16 claimed and 15 held, 120 bytes remain and 120 / 8 = 15. A huge count is refused
  // against 0 remaining bytes. A huge UI count is refused before anything is reserved. A length of
  // 40 over 3 bytes, and a key without its value, are truncations.
  const Case cases[] = {
      {"empty", {}, "not lattica state (bad magic)"},
      {"short magic", Blob{}.text("WEF").bytes, "not lattica state (bad magic)"},
      {"wrong magic", Blob{}.text("WARP").u32(3).u32(0).bytes, "not lattica state (bad magic)"},
      {"no count", Blob{}.text("WEFT").u32(3).bytes, "state is truncated"},
      {"version 0", Blob{}.text("WEFT").u32(0).u32(0).bytes,
       "state version 0 is newer than this build supports (3)"},
      {"version 4", Blob{}.text("WEFT").u32(4).u32(0).bytes,
       "state version 4 is newer than this build supports (3)"},
      {"16 claimed, 15 held", [] {
         Blob b;
         b.text("WEFT").u32(1).u32(16);
         for (int i = 0; i < 15; ++i) b.u32(1).f32(1);
         return b.bytes;
       }(), "state is truncated"},
      {"huge count", Blob{}.text("WEFT").u32(1).u32(0xFFFFFFFF).bytes, "state is truncated"},
      {"no zoom", Blob{}.text("WEFT").u32(2).u32(0).bytes, "state is truncated"},
      {"no ui count", Blob{}.text("WEFT").u32(3).u32(0).f32(1).bytes, "state is truncated"},
      {"huge ui count", Blob{}.text("WEFT").u32(3).u32(0).f32(1).u32(0xFFFFFFFF).bytes, "state is truncated"},
      {"text past the end", Blob{}.text("WEFT").u32(3).u32(0).f32(1).u32(1).u16(40).text("abc").bytes,
       "state is truncated"},
      {"missing value", Blob{}.text("WEFT").u32(3).u32(0).f32(1).u32(1).u16(1).text("k").bytes,
       "state is truncated"},
  };
  for (const Case& c : cases) {
    const auto result = decode(c.bytes, ids());
    ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << c.name;
    EXPECT_EQ(std::get<DecodeError>(result).message(), c.message) << c.name;
  }
}

TEST(StateBlob, LongTextsAreCutWithoutSplittingACharacter) {
  const std::string ascii(70000, 'a');
  EXPECT_EQ(cut_utf8(ascii, 65535).size(), 65535u);
  std::string split(65534, 'a');
  split += "\xC3\xA9";  // bytes 65534 and 65535: the cut would fall inside
  split += "tail";
  EXPECT_EQ(cut_utf8(split, 65535).size(), 65534u);
  std::string three(65533, 'a');
  three += "\xE2\x82\xAC";  // a three-byte character across the limit
  EXPECT_EQ(cut_utf8(three, 65535).size(), 65533u);

  const UiEntry ui[] = {{"long", ascii}, {"split", split}};
  // Empty values store every default. The UI texts are cut when encoded, so decoding shows what a
  // save keeps: 65535 bytes, and the split text without its two-byte character.
  const DecodedState back = decoded(encode(TABLE, {}, ui, 1.0f));
  ASSERT_EQ(back.ui.size(), 2u);
  EXPECT_EQ(back.ui[0].second.size(), 65535u);
  EXPECT_EQ(back.ui[1].second, split.substr(0, 65534));
}

TEST(StateBlob, InvalidUtf8IsReadAsReplacementCharacters) {
  // FF cannot start a sequence, so it becomes one replacement character and 'a' survives. The
  // valid two-byte value is kept as it is.
  const auto bytes = Blob{}.text("WEFT").u32(3).u32(0).f32(1).u32(1).u16(2).text("\xFF" "a").u16(2).text("\xC3\xA9").bytes;
  const DecodedState back = decoded(bytes);
  ASSERT_EQ(back.ui.size(), 1u);
  EXPECT_EQ(back.ui[0].first, "\xEF\xBF\xBD" "a");
  EXPECT_EQ(back.ui[0].second, "\xC3\xA9");
}

TEST(StateBlob, EveryPrefixIsRefusedAsBadMagicOrTruncated) {
  const float values[] = {1, 0, 0};
  const UiEntry ui[] = {{"page.main", "0"}};
  const auto good = encode(TABLE, values, ui, 2.0f);
  // Every proper prefix of a good blob is refused. Fewer than 4 bytes is BadMagic, and anything
  // longer is Truncated, because the blob ends with the last text's last byte.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const auto result = decode(prefix, ids());
    ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << n;
    EXPECT_EQ(std::get<DecodeError>(result).kind, n < 4 ? DecodeError::BadMagic : DecodeError::Truncated) << n;
  }
}

// Three random bytes changed in a good blob, 2000 times. Each result is either
// refused for the reason the bytes give, or is exactly what the bytes say:
// the records with known ids in order with their stored bits, the zoom snapped
// to a step when finite, and UI texts that survive another save and load.
TEST(StateBlob, CorruptedBlobsAreRefusedForTheirReasonOrDecodeToWhatTheyHold) {
  // A fixed seed makes every run corrupt the same bytes.
  std::mt19937 rng(7);
  const float values[] = {1, 0, 0};
  const UiEntry ui[] = {{"page.main", "0"}, {"preset", "Pad \xC3\xA9"}};
  const auto good = encode(TABLE, values, ui, 2.0f);
  const auto u32_at = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  int refused = 0, decoded_ok = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    // The three changes may hit the same byte, or even write the value already there.
    for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    const bool magic = std::memcmp(bytes.data(), "WEFT", 4) == 0;
    const std::uint32_t version = u32_at(bytes, 4), count = u32_at(bytes, 8);
    const auto result = decode(bytes, ids());

    if (const auto* error = std::get_if<DecodeError>(&result)) {
      ++refused;
      if (!magic) {
        EXPECT_EQ(error->kind, DecodeError::BadMagic) << round;
      } else if (version == 0 || version > 3) {
        EXPECT_EQ(error->kind, DecodeError::UnsupportedVersion) << round;
        EXPECT_EQ(error->version, version) << round;
      } else {
        EXPECT_EQ(error->kind, DecodeError::Truncated) << round;
        EXPECT_EQ(error->message(), "state is truncated") << round;
      }
      continue;
    }
    ++decoded_ok;
    ASSERT_TRUE(magic && version >= 1 && version <= 3) << round << ": only a good header decodes";
    // A decoded blob must have held all the records its count claims.
    ASSERT_LE(12 + 8 * std::uint64_t(count), bytes.size()) << round;
    const DecodedState& state = std::get<DecodedState>(result);
    // The records with known ids, in blob order, with their stored bits.
    std::vector<std::pair<std::size_t, std::uint32_t>> expected, got;
    for (std::uint32_t r = 0; r < count; ++r) {
      // The expectation is built straight from the raw records, so skipped ids and value bits are
      // checked independently of decode.
      if (const auto index = ids().index(u32_at(bytes, 12 + 8 * r))) {
        expected.emplace_back(*index, u32_at(bytes, 16 + 8 * r));
      }
    }
    for (const auto& [index, value] : state.values) got.emplace_back(index, std::bit_cast<std::uint32_t>(value));
    EXPECT_EQ(got, expected) << round;
    if (version >= 2) {
      float stored = 0;
      // In version 2 and up, the zoom directly follows the count's records, at 12 + 8 * count.
      std::memcpy(&stored, bytes.data() + 12 + 8 * count, 4);
      EXPECT_EQ(state.zoom.has_value(), std::isfinite(stored)) << round;
      if (state.zoom) {
        EXPECT_EQ(core::nearest_zoom(*state.zoom), *state.zoom) << round << ": snapped to a zoom step";
      }
    } else {
      EXPECT_FALSE(state.zoom) << round;
    }
    if (version < 3) {
      EXPECT_TRUE(state.ui.empty()) << round;
    }
    for (const auto& [key, value] : state.ui) {
      EXPECT_EQ(sanitize_utf8(key), key) << round << ": UI texts are valid UTF-8";
      EXPECT_EQ(sanitize_utf8(value), value) << round << ": UI texts are valid UTF-8";
    }
    // What was decoded is what a save of it would hold: saving and loading
    // again changes nothing (UI texts are valid UTF-8 by now).
    std::vector<float> again_values(std::size(TABLE), 0.0f);
    for (const auto& [index, value] : state.values) again_values[index] = value;
    const auto saved_again = encode(TABLE, again_values, state.ui, state.zoom.value_or(1.0f));
    const DecodedState again = std::get<DecodedState>(decode(saved_again, ids()));
    EXPECT_EQ(again.ui, state.ui) << round;
    if (state.zoom) {
      EXPECT_EQ(again.zoom, state.zoom) << round;
    }
  }
  // Both outcomes must occur often, or the checks above would prove little.
  EXPECT_GT(refused, 100) << "the rounds reach the refusals";
  EXPECT_GT(decoded_ok, 100) << "and the decoded states";
}

}  // namespace
}  // namespace lattica

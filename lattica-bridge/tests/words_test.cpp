/*
 * Runs the same checks on AtomicWords and SharedAtomicWords through a SharedWords reference, so
 * both must answer alike. Each typed test gets a fresh six-word fixture. The checks cover returned
 * old values, wraparound, compare-exchange, unsigned fetch_max, range copies and bounds deaths. A
 * separate test shows that copies of SharedAtomicWords share storage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "lattica/bridge/words.hpp"

namespace lattica {
namespace {

using ::testing::ElementsAre;

// Both implementations must give the same answers; the shared one is also
// checked through a second handle.
template <class Words>
class SharedWordsTest : public ::testing::Test {
 protected:
  // Six words let the bounds tests aim at index 6 and at two-word ranges starting at 5.
  Words words{6};
};
using Implementations = ::testing::Types<AtomicWords, SharedAtomicWords>;
TYPED_TEST_SUITE(SharedWordsTest, Implementations);

TYPED_TEST(SharedWordsTest, OperationsAnswerTheOldValue) {
  SharedWords& w = this->words;
  EXPECT_EQ(w.len(), 6u);
  EXPECT_FALSE(w.is_empty());
  w.store(0, 5);
  EXPECT_EQ(w.swap(0, 9), 5u);
  // 9 | 6 = 15: fetch_or returns the old 9 and leaves 15.
  EXPECT_EQ(w.fetch_or(0, 6), 9u);
  EXPECT_EQ(w.load(0), 15u);
  w.store(1, 0xFFFFFFFFu);
  // 0xFFFFFFFF + 2 wraps modulo 2^32 to 1.
  EXPECT_EQ(w.fetch_add(1, 2), 0xFFFFFFFFu);
  EXPECT_EQ(w.load(1), 1u);  // wrapped
  // On failure, compare_exchange reports the value it found (1), not the expected 7.
  const auto miss = w.compare_exchange(1, 7, 8);
  EXPECT_FALSE(miss.success);
  EXPECT_EQ(miss.found, 1u);
  const auto hit = w.compare_exchange(1, 1, 8);
  EXPECT_TRUE(hit.success);
  EXPECT_EQ(w.load(1), 8u);
}

TYPED_TEST(SharedWordsTest, FetchMaxIsUnsignedSoNonNegativeFloatsCompareAsNumbers) {
  SharedWords& w = this->words;
  // Non-negative floats order the same as their bit patterns read as unsigned.
  w.store(2, std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(w.fetch_max(2, std::bit_cast<std::uint32_t>(0.25f)), std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(std::bit_cast<float>(w.load(2)), 0.5f);
  w.fetch_max(2, std::bit_cast<std::uint32_t>(2.0f));
  EXPECT_EQ(std::bit_cast<float>(w.load(2)), 2.0f);
  w.store(3, 1);
  w.fetch_max(3, 0x80000000u);  // would lose as a signed comparison
  EXPECT_EQ(w.load(3), 0x80000000u);
}

TYPED_TEST(SharedWordsTest, RangesReadAndWriteConsecutiveWords) {
  SharedWords& w = this->words;
  for (std::size_t i = 0; i < 6; ++i) w.store(i, static_cast<std::uint32_t>(10 + i));
  std::uint32_t out[3] = {};
  w.load_range(3, out);
  EXPECT_THAT(out, ElementsAre(13u, 14u, 15u));
  const std::uint32_t in[2] = {7, 8};
  w.store_range(4, in);
  w.store_range(6, {});  // an empty range at the end is allowed
  std::uint32_t all[6] = {};
  w.load_range(0, all);
  EXPECT_THAT(all, ElementsAre(10u, 11u, 12u, 13u, 7u, 8u));
}

TYPED_TEST(SharedWordsTest, IndexOutsideTheArrayStops) {
  SharedWords& w = this->words;
  std::uint32_t out[2] = {};
  EXPECT_DEATH(w.load(6), "reach beyond a block of 6 words");
  // Index 5 is valid, but two words from 5 end at 7, past the block.
  EXPECT_DEATH(w.load_range(5, out), "reach beyond a block of 6 words");
  const std::uint32_t in[2] = {1, 2};
  EXPECT_DEATH(w.store_range(5, in), "reach beyond a block of 6 words");
}

TEST(SharedAtomicWords, CopiesReachTheSameWords) {
  SharedAtomicWords a(2);
  SharedAtomicWords b = a;
  a.store(1, 42);
  EXPECT_EQ(b.load(1), 42u);
  EXPECT_TRUE(AtomicWords(0).is_empty());
}

}  // namespace
}  // namespace lattica

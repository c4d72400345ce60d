/*
 * Provides 32-bit atomic word arrays behind the SharedWords interface. SharedWords builds
 * fetch_max and the range loads and stores on its own virtual per-word operations, so a subclass
 * only has to supply those. AtomicWords and SharedAtomicWords implement the operations over a
 * words_detail::AtomicArray through one macro. AtomicWords holds the array itself, while
 * SharedAtomicWords holds it through a shared_ptr, so copies of it reach the same words. Loads
 * acquire, stores release and read-modify-writes do both, and every index passes a range check
 * that calls programming_error instead of touching memory outside the array.
 */
#include "lattica/bridge/words.hpp"

#include <string>

#include "lattica/model/param.hpp"

namespace lattica {

namespace {
// Acquire loads pair with release stores, so whatever a thread wrote before storing a word is
// visible to a thread whose load sees that word.
constexpr auto LOAD = std::memory_order_acquire;
constexpr auto STORE = std::memory_order_release;
constexpr auto RMW = std::memory_order_acq_rel;

// Raises the word to v only if v is larger, and returns what the word held before. A failed
// compare_exchange_weak refreshes old, so the loop retests against the newest value and also
// absorbs spurious failures. With the word at 5 and v at 9, it stores 9 and returns 5; with the
// word at 12, it stores nothing and returns 12.
std::uint32_t max_of(std::atomic<std::uint32_t>& word, std::uint32_t v) {
  std::uint32_t old = word.load(LOAD);
  while (old < v && !word.compare_exchange_weak(old, v, RMW, LOAD)) {
  }
  return old;
}

// Stops the program when [i, i + count) does not fit in `len`.
void check_range(std::size_t i, std::size_t count, std::size_t len) {
  // Tests i > len first so that len - i cannot wrap, then compares count against the room left
  // instead of forming i + count, which could overflow. Example: i 3, count 2 and len 4 leave room
  // 1, so 2 > 1 stops the program.
  if (i > len || count > len - i) {
    programming_error("words " + std::to_string(i) + " .. " + std::to_string(i + count) +
                      " reach beyond a block of " + std::to_string(len) + " words");
  }
}
}  // namespace

// Gives the same result as max_of, but goes through the virtual compare_exchange so it works for
// any subclass. On failure the value found becomes the new old, and the loop ends once that value
// is no longer below v.
std::uint32_t SharedWords::fetch_max(std::size_t i, std::uint32_t v) {
  std::uint32_t old = load(i);
  while (old < v) {
    const Exchange e = compare_exchange(i, old, v);
    if (e.success) break;
    old = e.found;
  }
  return old;
}

void SharedWords::load_range(std::size_t i, std::span<std::uint32_t> out) const {
  // The whole range is checked before any word is read, so a bad range reads nothing. Each word is
  // then loaded on its own, so the range is not one snapshot.
  check_range(i, out.size(), len());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = load(i + k);
}

void SharedWords::store_range(std::size_t i, std::span<const std::uint32_t> in) {
  // The range is checked in full before the first store, so a bad range changes nothing.
  check_range(i, in.size(), len());
  for (std::size_t k = 0; k < in.size(); ++k) store(i + k, in[k]);
}

namespace words_detail {

// Every word starts at zero. Relaxed stores are enough here, because no other thread can reach the
// array before its constructor returns.
AtomicArray::AtomicArray(std::size_t len)
    : words_(std::make_unique<std::atomic<std::uint32_t>[]>(len)), len_(len) {
  for (std::size_t i = 0; i < len; ++i) words_[i].store(0, std::memory_order_relaxed);
}

// The range check runs only on the failing path; with count 1 and i >= len_ it always stops the
// program, so the return is reached only for valid indices. A const method can hand out a mutable
// atomic because the words sit behind the unique_ptr.
std::atomic<std::uint32_t>& AtomicArray::at(std::size_t i) const {
  if (i >= len_) check_range(i, 1, len_);
  return words_[i];
}

}  // namespace words_detail

// The two implementations differ only in how the array is owned.
#define LATTICA_WORD_OPS(Class, array)                                                       \
  std::uint32_t Class::load(std::size_t i) const { return array.at(i).load(LOAD); }         \
  void Class::store(std::size_t i, std::uint32_t v) { array.at(i).store(v, STORE); }         \
  std::uint32_t Class::swap(std::size_t i, std::uint32_t v) {                                \
    return array.at(i).exchange(v, RMW);                                                     \
  }                                                                                          \
  std::uint32_t Class::fetch_or(std::size_t i, std::uint32_t v) {                            \
    return array.at(i).fetch_or(v, RMW);                                                     \
  }                                                                                          \
  std::uint32_t Class::fetch_add(std::size_t i, std::uint32_t v) {                           \
    return array.at(i).fetch_add(v, RMW);                                                    \
  }                                                                                          \
  SharedWords::Exchange Class::compare_exchange(std::size_t i, std::uint32_t expected,       \
                                                std::uint32_t desired) {                     \
    std::uint32_t found = expected;                                                          \
    const bool ok = array.at(i).compare_exchange_strong(found, desired, RMW, LOAD);          \
    return {ok, found};                                                                      \
  }                                                                                          \
  /* The range is checked once; then the words are stored without a call each. */          \
  void Class::store_range(std::size_t i, std::span<const std::uint32_t> in) {                \
    check_range(i, in.size(), array.len());                                                  \
    if (in.empty()) return;                                                                  \
    std::atomic<std::uint32_t>* const words = &array.at(i);                                  \
    for (std::size_t k = 0; k < in.size(); ++k) words[k].store(in[k], STORE);                \
  }

AtomicWords::AtomicWords(std::size_t len) : array_(len) {}
LATTICA_WORD_OPS(AtomicWords, array_)

SharedAtomicWords::SharedAtomicWords(std::size_t len)
    : array_(std::make_shared<words_detail::AtomicArray>(len)) {}
// Dereferences the shared_ptr so that the macro's array.at and array.len calls reach the shared
// array.
LATTICA_WORD_OPS(SharedAtomicWords, (*array_))

#undef LATTICA_WORD_OPS

std::uint32_t SharedAtomicWords::fetch_max(std::size_t i, std::uint32_t v) {
  // Calls max_of on the atomic word directly instead of looping over the virtual compare_exchange.
  return max_of(array_->at(i), v);
}

// Works like the base version, but reads the atomics straight from the shared array after the
// single range check.
void SharedAtomicWords::load_range(std::size_t i, std::span<std::uint32_t> out) const {
  check_range(i, out.size(), array_->len());
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = array_->at(i + k).load(LOAD);
}

}  // namespace lattica

#pragma once
// Arrays of atomic 32-bit words shared between one writer thread and one reader
// thread. Loads acquire, stores release and read-modify-writes do both, so a
// reader that sees a word written after others also sees those others (the
// telemetry frame's sequence word relies on this).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lattica {

// Word access by index. An index at or beyond `len()` is a programming error
// and stops the program. Every operation is lock-free and never allocates.
class SharedWords {
 public:
  virtual ~SharedWords() = default;

  // [any-thread] Number of words.
  virtual std::size_t len() const = 0;
  // [any-thread] Atomic read.
  virtual std::uint32_t load(std::size_t i) const = 0;
  // [any-thread] Atomic write.
  virtual void store(std::size_t i, std::uint32_t v) = 0;
  // [any-thread] Atomic exchange; answers the old value.
  virtual std::uint32_t swap(std::size_t i, std::uint32_t v) = 0;
  // [any-thread] Atomic or; answers the old value.
  virtual std::uint32_t fetch_or(std::size_t i, std::uint32_t v) = 0;
  // [any-thread] Atomic wrapping add; answers the old value.
  virtual std::uint32_t fetch_add(std::size_t i, std::uint32_t v) = 0;

  struct Exchange {
    bool success;
    std::uint32_t found;  // the value seen; equals `expected` on success
  };
  // [any-thread] Atomic compare-and-swap.
  virtual Exchange compare_exchange(std::size_t i, std::uint32_t expected,
                                    std::uint32_t desired) = 0;

  // [any-thread] Whether `len()` is 0.
  virtual bool is_empty() const { return len() == 0; }
  // [any-thread] Atomic unsigned maximum; answers the old value. For
  // non-negative floats stored as bit patterns this is the numeric maximum.
  virtual std::uint32_t fetch_max(std::size_t i, std::uint32_t v);
  // [any-thread] Loads `out.size()` consecutive words from `i` on, in order.
  // Refused (stops): a range reaching beyond `len()`.
  virtual void load_range(std::size_t i, std::span<std::uint32_t> out) const;
  // [any-thread] Stores `in` into consecutive words from `i` on, in order,
  // each as `store` would. Refused (stops): a range reaching beyond `len()`.
  virtual void store_range(std::size_t i, std::span<const std::uint32_t> in);

 protected:
  SharedWords() = default;
  SharedWords(const SharedWords&) = default;
  SharedWords& operator=(const SharedWords&) = default;
};

namespace words_detail {
// The operations over a bare array, shared by both implementations.
class AtomicArray {
 public:
  explicit AtomicArray(std::size_t len);
  AtomicArray(const AtomicArray&) = delete;
  AtomicArray& operator=(const AtomicArray&) = delete;
  std::size_t len() const { return len_; }
  std::atomic<std::uint32_t>& at(std::size_t i) const;

 private:
  std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
  std::size_t len_;
};
}  // namespace words_detail

// A plain, singly owned array of atomic words, all zero at creation.
class AtomicWords final : public SharedWords {
 public:
  // [main-thread] Allocates `len` zeroed words.
  explicit AtomicWords(std::size_t len);

  std::size_t len() const override { return array_.len(); }
  std::uint32_t load(std::size_t i) const override;
  void store(std::size_t i, std::uint32_t v) override;
  std::uint32_t swap(std::size_t i, std::uint32_t v) override;
  std::uint32_t fetch_or(std::size_t i, std::uint32_t v) override;
  std::uint32_t fetch_add(std::size_t i, std::uint32_t v) override;
  Exchange compare_exchange(std::size_t i, std::uint32_t expected, std::uint32_t desired) override;
  void store_range(std::size_t i, std::span<const std::uint32_t> in) override;

 private:
  words_detail::AtomicArray array_;
};

// A reference-counted array of atomic words: every copy reaches the same words,
// which live until the last copy is dropped. Copy and drop on the main thread
// only; the word operations are safe from any thread.
class SharedAtomicWords final : public SharedWords {
 public:
  // [main-thread] Allocates `len` zeroed words.
  explicit SharedAtomicWords(std::size_t len);

  std::size_t len() const override { return array_->len(); }
  std::uint32_t load(std::size_t i) const override;
  void store(std::size_t i, std::uint32_t v) override;
  std::uint32_t swap(std::size_t i, std::uint32_t v) override;
  std::uint32_t fetch_or(std::size_t i, std::uint32_t v) override;
  std::uint32_t fetch_add(std::size_t i, std::uint32_t v) override;
  Exchange compare_exchange(std::size_t i, std::uint32_t expected, std::uint32_t desired) override;
  std::uint32_t fetch_max(std::size_t i, std::uint32_t v) override;
  void load_range(std::size_t i, std::span<std::uint32_t> out) const override;
  void store_range(std::size_t i, std::span<const std::uint32_t> in) override;

 private:
  std::shared_ptr<words_detail::AtomicArray> array_;
};

// The boxed reading interface through which a telemetry reader reaches its
// block, wherever the block lives.
using ReaderWords = std::unique_ptr<SharedWords>;

}  // namespace lattica

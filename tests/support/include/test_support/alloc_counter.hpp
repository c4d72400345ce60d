#pragma once
// Test-only allocation counter. Every global operator new, and (outside
// AddressSanitizer builds) every malloc, calloc and realloc, made on the calling
// thread while a NoAllocScope is alive is counted. Wrap every audio-thread call a
// test makes in a scope and expect zero.
#include <cstddef>

namespace test_support {

// Allocations counted on this thread since the process started, while armed.
std::size_t allocations_on_this_thread();

class NoAllocScope {
 public:
  NoAllocScope();
  ~NoAllocScope();
  NoAllocScope(const NoAllocScope&) = delete;
  NoAllocScope& operator=(const NoAllocScope&) = delete;
  // Allocations seen so far inside this scope.
  std::size_t count() const;

 private:
  std::size_t start_;
  bool was_armed_;
};

// Runs fn with the counter armed and answers how many allocations it made.
template <class Fn>
std::size_t count_allocations(Fn&& fn) {
  NoAllocScope scope;
  fn();
  return scope.count();
}

}  // namespace test_support

// Fails the current test when the statement allocates.
#define EXPECT_NO_ALLOC(statement)                                              \
  do {                                                                          \
    const std::size_t ombrel_allocs_ =                                          \
        ::test_support::count_allocations([&] { statement; });                  \
    EXPECT_EQ(ombrel_allocs_, 0u) << "allocation in: " #statement;              \
  } while (0)

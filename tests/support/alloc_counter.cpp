#include "test_support/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
// Plain thread-locals of trivial type live in the static TLS block of the test
// executable, so touching them never allocates (which would recurse).
thread_local bool t_armed = false;
thread_local std::size_t t_count = 0;

inline void note_allocation() {
  if (t_armed) ++t_count;
}


void* checked_new_aligned(std::size_t size, std::align_val_t align) {
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  if (size == 0) size = a;
  void* p = nullptr;
  if (posix_memalign(&p, a, size) != 0) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace test_support {

std::size_t allocations_on_this_thread() { return t_count; }

NoAllocScope::NoAllocScope() : start_(t_count), was_armed_(t_armed) { t_armed = true; }
NoAllocScope::~NoAllocScope() { t_armed = was_armed_; }
std::size_t NoAllocScope::count() const { return t_count - start_; }

}  // namespace test_support

// The malloc family is replaced only where no sanitizer owns it: AddressSanitizer
// and ThreadSanitizer intercept malloc themselves, and there operator new is
// still counted, which covers every C++ container.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
  note_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  note_allocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  note_allocation();
  return __libc_realloc(p, size);
}
}
#endif

// operator new through malloc would count twice where malloc is replaced; the
// flag is lowered around the inner call so each allocation counts once.
void* operator new(std::size_t size) {
  const bool armed = t_armed;
  note_allocation();
  t_armed = false;
  void* p = std::malloc(size == 0 ? 1 : size);
  t_armed = armed;
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void* operator new(std::size_t size, std::align_val_t align) {
  const bool armed = t_armed;
  note_allocation();
  t_armed = false;
  void* p = nullptr;
  try {
    p = checked_new_aligned(size, align);
  } catch (...) {
    t_armed = armed;
    throw;
  }
  t_armed = armed;
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

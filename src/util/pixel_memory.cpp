#include "util/pixel_memory.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarvo::util {

void prefer_huge_pages(void* at, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (at == nullptr || bytes < 2 * kHuge) return;
  uintptr_t p = reinterpret_cast<uintptr_t>(at);
  uintptr_t from = (p + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (p + bytes) & ~(kHuge - 1);
  // Only a hint: where the system has no huge pages the memory is as before.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

void reserve_pixels(std::vector<uint8_t>& v, size_t bytes) {
  v.reserve(bytes);
  prefer_huge_pages(v.data(), v.capacity());
}

void trim_heap() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace tarvo::util

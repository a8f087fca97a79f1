#include "engine_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace msiexec {
namespace {

constexpr std::size_t kHeapStep = 64u << 20;
constexpr std::uintptr_t kHugePage = 2u << 20;
constexpr std::size_t kProbeBytes = 120u << 10;  // below the size the allocator maps on its own

}  // namespace

void ReserveEngineHeap() {
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapStep)) == 0) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
  // An allocation about the size of the heap's first piece makes it grow by the step now; when the
  // heap holds it still, the heap is left as it is.
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile probe = std::malloc(kProbeBytes);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  std::free(probe);
}

}  // namespace msiexec

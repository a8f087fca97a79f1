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
// The allocator's pieces: a size word before each block, sizes in steps of 16; a block's usable bytes run
// 8 bytes into the piece after it.
constexpr std::uintptr_t kSizeWord = 8;
// Pieces set aside are cut this large (the first one up to twice as large): below the size the allocator
// maps on its own, above what its lists of freed blocks would serve.
constexpr std::uintptr_t kSetAsidePiece = 64u << 10;
// A bound on the requests, for a heap whose lists of freed blocks would serve many of them.
constexpr int kMaxSetAsideRequests = 8 * kHugePage / kSetAsidePiece;

// The pieces set aside, held for the life of the process (and so allocated even where nothing reads them).
void* volatile g_setAside[kMaxSetAsideRequests];

constexpr std::uintptr_t AlignUp(std::uintptr_t address) {
  return (address + kHugePage - 1) & ~(kHugePage - 1);
}

// Takes the heap's top from `top` up to `first` (at least one piece apart) in pieces that are never freed
// and never touched beyond their size words, so that the next blocks are cut from `first` on. A piece
// that a freed block serves instead stays taken too, and the piece is asked for again.
void SetAsideUpTo(std::uintptr_t top, std::uintptr_t first) {
  std::uintptr_t size = (first - top) % kSetAsidePiece + kSetAsidePiece;
  for (int asked = 0; asked < kMaxSetAsideRequests && top < first; ++asked) {
    void* block = std::malloc(size - kSizeWord);
    g_setAside[asked] = block;
    if (!block) return;
    if (reinterpret_cast<std::uintptr_t>(block) != top + 2 * kSizeWord) continue;
    top += size;
    size = kSetAsidePiece;
  }
}

}  // namespace

void ReserveEngineHeap() {
  if (mallopt(M_TOP_PAD, static_cast<int>(kHeapStep)) == 0) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStep));
  // An allocation about the size of the heap's first piece makes it grow by the step now; when the
  // heap holds it still, the heap is left as it is. The probe stays set aside.
  const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile probe = std::malloc(kProbeBytes);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (!probe || end == start) {
    std::free(probe);
    return;
  }
  // The heap's top now begins right after the probe, and its size word has been written there. Huge
  // pages are advised from the first boundary past that word: the 2 MiB around a page already touched
  // would only ever get small ones. The memory below the boundary is set aside, so that the engine's
  // blocks come from the huge pages rather than first filling up to 2 MiB page by page.
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(probe) + malloc_usable_size(probe) - kSizeWord;
  const std::uintptr_t first = AlignUp(top + kSetAsidePiece);
  if (first >= end) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  SetAsideUpTo(top, first);
}

}  // namespace msiexec

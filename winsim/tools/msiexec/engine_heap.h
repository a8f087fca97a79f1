// The heap of the installer engine's process.
#pragma once

namespace msiexec {

// Lets the heap grow in one large step backed by huge pages where the host
// offers them, and keep what is freed: the engine builds the tables of a
// package and of its registration in many small pieces, which would otherwise
// cost a page fault for every 4 KiB the heap grows. Call first in main().
void ReserveEngineHeap();

}  // namespace msiexec

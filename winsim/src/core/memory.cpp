/*
 * Serves the Local and Global allocation calls from the C heap, so either family can free the
 * other's blocks; a zero-byte request still allocates one byte.
 */
#include <winsim/errors.h>
#include <winsim/memory.h>

#include <cstdlib>

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return LocalAlloc(flags, bytes); }

HGLOBAL GlobalFree(HGLOBAL mem) { return LocalFree(mem); }

// Memory that COM calls hand to their callers.
#include <cstdlib>

#include <winsim/memory.h>

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
  return std::malloc(bytes ? bytes : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(LPVOID block) {
  std::free(block);
}

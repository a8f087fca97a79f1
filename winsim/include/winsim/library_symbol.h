// Functions of a library loaded at run time, looked up by name.
#pragma once

#include <dlfcn.h>

namespace winsim {

// Sets `function` to the function `name` of the loaded `library`; false when it has none.
template <typename Function>
bool FindSymbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace winsim

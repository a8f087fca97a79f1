// The process's own copy of the machine's environment.
#include "environment_internal.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/text.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

extern char** environ;

namespace winsim::env {
namespace {

constexpr DWORD kMaxExpanded = 32767;

// The process's variables, built when first read on the current machine (a
// test that switches machines starts again from the new machine).
struct ProcessState {
  std::mutex mutex;
  std::filesystem::path root;
  bool built = false;
  Variables variables;
  std::set<const wchar_t*> blocks;  // handed out by GetEnvironmentStringsW
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

Variables& Current(ProcessState& state) {
  const std::filesystem::path& root = Machine::Current().Root();
  if (!state.built || state.root != root) {
    state.variables = MachineEnvironment(Account::User);
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (entry.rfind("WINSIM_", 0) == 0 && eq != std::string_view::npos)
        Put(state.variables, FromUtf8(entry.substr(0, eq)), FromUtf8(entry.substr(eq + 1)));
    }
    state.root = root;
    state.built = true;
  }
  return state.variables;
}

bool IsValidName(LPCWSTR name) {
  return name && *name && !std::wcschr(name + 1, L'=');
}

// %NAME% is replaced by the variable's value; an unknown or empty name stays
// as written, and its closing % may open the next reference.
std::wstring Expand(const Variables& variables, std::wstring_view source) {
  std::wstring out;
  size_t pos = 0;
  while (pos < source.size()) {
    const size_t open = source.find(L'%', pos);
    if (open == std::wstring_view::npos) break;
    const size_t close = source.find(L'%', open + 1);
    if (close == std::wstring_view::npos) break;
    out.append(source.substr(pos, open - pos));
    const std::wstring_view name = source.substr(open + 1, close - open - 1);
    if (const std::wstring* value = name.empty() ? nullptr : Find(variables, name)) {
      out += *value;
      pos = close + 1;
    } else {
      out.append(source.substr(open, close - open));
      pos = close;
    }
  }
  out.append(source.substr(std::min(pos, source.size())));
  return out;
}

}  // namespace

Variables ProcessEnvironment() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  return Current(state);
}

}  // namespace winsim::env

using namespace winsim::env;

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!IsValidName(name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const Variables variables = ProcessEnvironment();
  const std::wstring* value = Find(variables, name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOut(*value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (!IsValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  Variables& variables = Current(state);
  if (!value && !Find(variables, name)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return FALSE;
  }
  Put(variables, name, value ? std::optional<std::wstring>(value) : std::nullopt);
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring expanded = Expand(ProcessEnvironment(), source);
  if (expanded.size() >= kMaxExpanded) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination && needed <= size) std::wmemcpy(destination, expanded.c_str(), needed);
  return needed;
}

LPWSTR GetEnvironmentStringsW() {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  const std::vector<wchar_t> block = ToBlock(Current(state));
  auto copy = std::make_unique<wchar_t[]>(block.size());
  std::wmemcpy(copy.get(), block.data(), block.size());
  state.blocks.insert(copy.get());
  return copy.release();
}

BOOL FreeEnvironmentStringsW(LPWSTR block) {
  ProcessState& state = State();
  std::lock_guard lock(state.mutex);
  if (!block || !state.blocks.erase(block)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  delete[] block;
  return TRUE;
}

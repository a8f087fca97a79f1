/*
 * Helpers that turn configured failures, exceptions and unusable paths into Windows error codes
 * for the resource calls.
 */
#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/resource.h>

#include "resource_internal.h"

namespace winsim::resource {

std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code) {
  const auto text = Machine::Current().Setting("/failures/" + std::string(call));
  if (!text) return std::nullopt;
  const auto setting = nlohmann::json::parse(*text, nullptr, false);
  // `true` fails the call with the caller's `code`, a number with that number; `false`, malformed
  // text or another type means no injected failure.
  if (setting.is_boolean()) return setting.get<bool>() ? std::optional<DWORD>(code) : std::nullopt;
  if (setting.is_number_unsigned()) return setting.get<DWORD>();
  return std::nullopt;
}

// Call it from within a catch block: the bare `throw` needs an exception being handled, and
// without one it ends the process through std::terminate.
DWORD CodeOfCurrentException() {
  try {
    throw;
  } catch (const ResourceError& e) {
    return e.code();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_BAD_EXE_FORMAT;
  }
}

std::optional<std::filesystem::path> HostPathOf(LPCWSTR windowsPath) {
  if (!windowsPath || !*windowsPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  try {
    return files::ResolveHostPath(windowsPath);
  } catch (const MachineError&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
}

}  // namespace winsim::resource

/*
 * Reads module paths and the temporary folder from Windows calls whose results have no fixed
 * length. FindModuleFilePath does the reading for modules with a growing buffer, and the functions
 * that return a plain path go through ModuleFileName, which turns its empty answer into an
 * exception. GetLongTempPath asks for the size first, then reads, and reports failure by its
 * return value.
 */
#include "os/PathHelpers.h"

#include <vector>

#include <winsim/environment.h>
#include <winsim/files.h>
#include <winsim/module.h>
#include <winsim/text.h>

#include "errors/Exception.h"

namespace WinCommon {
namespace {

constexpr DWORD kBufferStep = MAX_PATH;

std::wstring ModuleFileName(HMODULE module) {
  auto path = FindModuleFilePath(module);
  if (!path) WINCOMMON_THROW_ERROR("PathHelpers::GetModuleFileName failed");
  return std::move(*path);
}

}  // namespace

boost::filesystem::path PathHelpers::GetModuleFilePath(HMODULE module) {
  return boost::filesystem::path(winsim::ToUtf8(ModuleFileName(module)));
}

std::wstring GetModuleFilePathString(HMODULE module) {
  return ModuleFileName(module);
}

std::optional<std::wstring> FindModuleFilePath(HMODULE module) {
  std::vector<wchar_t> buffer(kBufferStep);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) return std::nullopt;
    // An answer that fills the whole buffer is a cut path.
    if (length < size) return std::wstring(buffer.data(), length);
    // Each round adds MAX_PATH (260) characters: a path of 600 is cut at 260 and 520 and fits at
    // 780.
    buffer.resize(buffer.size() + kBufferStep);
  }
}

std::wstring GetLongTempPath() {
  // A call with no buffer answers the size with the terminator; a successful read answers the
  // length without it.
  const DWORD needed = GetTempPathW(0, nullptr);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetTempPathW(needed, buffer.data());
  // A length not below the size means the path grew between the two calls and did not fit.
  if (length == 0 || length >= needed) return std::wstring();
  const std::wstring shortPath(buffer.data(), length);

  const DWORD longNeeded = GetLongPathNameW(shortPath.c_str(), nullptr, 0);
  // From here on a failure falls back to the short path, for instance when the folder does not
  // exist.
  if (longNeeded == 0) return shortPath;
  std::vector<wchar_t> longBuffer(longNeeded);
  const DWORD longLength = GetLongPathNameW(shortPath.c_str(), longBuffer.data(), longNeeded);
  if (longLength == 0 || longLength >= longNeeded) return shortPath;
  return std::wstring(longBuffer.data(), longLength);
}

}  // namespace WinCommon

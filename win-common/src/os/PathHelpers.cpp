#include "os/PathHelpers.h"

#include <vector>

#include <winsim/module.h>
#include <winsim/text.h>

#include "errors/Exception.h"

namespace WinCommon {
namespace {

constexpr DWORD kBufferStep = MAX_PATH;

std::wstring ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(kBufferStep);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) WINCOMMON_THROW_ERROR("PathHelpers::GetModuleFileName failed");
    // An answer that fills the whole buffer is a cut path.
    if (length < size) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() + kBufferStep);
  }
}

}  // namespace

boost::filesystem::path PathHelpers::GetModuleFilePath(HMODULE module) {
  return boost::filesystem::path(winsim::ToUtf8(ModuleFileName(module)));
}

std::wstring GetModuleFilePathString(HMODULE module) {
  return ModuleFileName(module);
}

}  // namespace WinCommon

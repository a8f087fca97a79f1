// Special folders, the temporary folder, the executable's path and the
// creation time of the Windows folder.
#include <cstdio>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

#include "fs/FSUtilBase.h"
#include "os/PathHelpers.h"

namespace FSUtilBase {
namespace {

// FILETIME counts 100-nanosecond steps from 1601; this is its value at the start of 1970.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

std::wstring GetSpecialFolderPath(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // A failed lookup gives an empty string.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

std::wstring GetTempDir() {
  return WinCommon::GetLongTempPath();
}

std::wstring GetModulePath() {
  return winsim::FromUtf8(WinCommon::PathHelpers::GetModuleFilePath().string());
}

std::wstring GetWindowsDirCreationTimeHex() {
  wchar_t folder[MAX_PATH] = {};
  if (GetWindowsDirectoryW(folder, MAX_PATH) == 0) return {};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(folder, GetFileExInfoStandard, &data);
  const auto creation =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                                data.ftCreationTime.dwLowDateTime);
  // Ten million steps of 100 nanoseconds make a second; the fraction is dropped.
  const std::int64_t seconds = (creation - kUnixEpochAsFileTime) / 10000000;
  // Keeps the low 32 bits and extends their sign to 64: 0x5F5E1000 prints as 5F5E1000, but
  // 0x80000000 as FFFFFFFF80000000. Changing a cast changes the text for such times.
  const auto low = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
  // Room for the 16 digits of a 64-bit value and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(low));
  return winsim::FromUtf8(text);
}

}  // namespace FSUtilBase

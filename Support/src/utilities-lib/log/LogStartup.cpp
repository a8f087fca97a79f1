#include "log/LogStartup.h"

#include <exception>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>
#include <winsim/winpath.h>

#include "os/PathHelpers.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace Log {
namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;
constexpr wchar_t kLogLevelValue[] = L"installer_log_level";

std::wstring CurrentFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

std::wstring ExecutableFolder() {
  const auto path = WinCommon::FindModuleFilePath();
  return path ? winsim::winpath::Parent(*path) : std::wstring();
}

}  // namespace

Level::Enum LevelFromName(const std::wstring& name) {
  static const wchar_t* const names[] = {L"Trace", L"Debug", L"Info", L"Warning", L"Error", L"Fatal"};
  for (int level = Level::Trace; level <= Level::Fatal; ++level)
    if (name == names[level]) return static_cast<Level::Enum>(level);
  return Level::Error;
}

std::uint32_t SizeLimitFor(Level::Enum level) {
  return level == Level::Debug ? 100 * kMiB : 20 * kMiB;
}

Level::Enum ReadThreshold() {
  BOOL wow64 = FALSE;
  const bool is64BitWindows = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
  std::wstring name;
  if (!RegistryWrapper::LoadStringEx(
          HKEY_LOCAL_MACHINE, GetProductRegistryKey(), kLogLevelValue, name,
          is64BitWindows ? WinCommon::Registry::Key64 : WinCommon::Registry::Key32))
    return Level::Info;
  return LevelFromName(name);
}

std::vector<std::wstring> LogFolderCandidates(const std::wstring& productLogFolder) {
  std::vector<std::wstring> folders;
  for (std::wstring folder : {productLogFolder, CurrentFolder(), ExecutableFolder()})
    if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

bool StartLogging(Level::Enum level, const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) {
    try {
      GetLogger() = std::make_shared<Logger>(folder, level, SizeLimitFor(level), kMaxLogFiles);
      return true;
    } catch (const std::exception&) {
      // The next folder is tried; a run without any usable folder has no log.
    }
  }
  return false;
}

bool StartLogging(const std::wstring& productLogFolder) {
  return StartLogging(ReadThreshold(), LogFolderCandidates(productLogFolder));
}

}  // namespace Log

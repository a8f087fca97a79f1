#include "log/LogStartup.h"

#include <exception>
#include <optional>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "log/EventLogRecord.h"
#include "os/PathHelpers.h"
#include "registry/RegistryWrapper.h"
#include "security/Elevation.h"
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

// Stores a logger on the first of `folders` where one can be built; nothing
// then, else why the first folder could not be used.
std::optional<std::string> StartLoggingOrSayWhy(Level::Enum level, const std::vector<std::wstring>& folders) {
  std::optional<std::string> failure = "no log folder";
  for (const std::wstring& folder : folders) {
    try {
      GetLogger() = std::make_shared<Logger>(folder, level, SizeLimitFor(level), kMaxLogFiles);
      return std::nullopt;
    } catch (const std::exception& e) {
      // The next folder is tried; a run without any usable folder has no log.
      if (folder == folders.front()) failure = e.what();
    }
  }
  return failure;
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
  if (!productLogFolder.empty()) folders.push_back(productLogFolder);
  // The current folder and the program's are the user's (the program may run
  // from their downloads): an elevated run writes nothing there.
  if (IsProcessElevated()) return folders;
  for (std::wstring folder : {CurrentFolder(), ExecutableFolder()})
    if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

bool StartLogging(Level::Enum level, const std::vector<std::wstring>& folders) {
  return !StartLoggingOrSayWhy(level, folders);
}

bool StartLogging(const std::wstring& productLogFolder) {
  const std::optional<std::string> failure =
      StartLoggingOrSayWhy(ReadThreshold(), LogFolderCandidates(productLogFolder));
  if (!failure) return true;
  // The run has no file to say it in; an administrator finds it in the event log.
  if (IsProcessElevated()) {
    WriteEventLogRecord(L"This elevated run writes no log file: the log folder " + productLogFolder +
                            L" cannot be used (" + winsim::FromUtf8(*failure) + L")",
                        kInstallerEventSource, EVENTLOG_WARNING_TYPE);
  }
  return false;
}

}  // namespace Log

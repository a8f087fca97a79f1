#include "crash/CrashDump.h"

#include <array>
#include <cstdio>
#include <exception>
#include <random>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/module.h>
#include <winsim/process.h>

#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "log/Log.h"
#include "security/AdministratorsOnly.h"
#include "security/Elevation.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kProductWord[] = L"Quorvel20";
constexpr MINIDUMP_TYPE kDumpType = MiniDumpWithIndirectlyReferencedMemory | MiniDumpScanMemory;

// "<name>.tmp.<16 hexadecimal digits>", unpredictable.
std::wstring TemporaryName(const std::wstring& name) {
  std::random_device random;
  const unsigned long long digits = (static_cast<unsigned long long>(random()) << 32) | random();
  std::array<wchar_t, 17> hex{};
  std::swprintf(hex.data(), hex.size(), L"%016llx", digits);
  return name + L".tmp." + hex.data();
}

bool WriteMiniDump(HANDLE file, EXCEPTION_POINTERS* pointers, DWORD failingThread) {
  OutputDebugStringW(L"writing minidump\r\n");
  MINIDUMP_EXCEPTION_INFORMATION exception{failingThread, pointers, FALSE};
  return MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, kDumpType, &exception, nullptr,
                           nullptr) != FALSE;
}

}  // namespace

std::wstring GetExecutableFolder() {
  std::array<wchar_t, 260> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length > 0 && length < path.size()) {
    const std::wstring module(path.data(), length);
    const auto separator = module.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return module.substr(0, separator + 1);
  }
  std::array<wchar_t, 32768> current{};
  const DWORD currentLength = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
  if (currentLength == 0 || currentLength >= current.size()) return {};
  std::wstring folder(current.data(), currentLength);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring GetCrashDumpFileName() {
  std::array<wchar_t, 128> name{};
  std::swprintf(name.data(), name.size(), L"%ls.v.%ls.crash.dmp", kProductWord,
                Config::FileVersion::InstallerVersion().ToWString().c_str());
  return name.data();
}

std::wstring GetCrashDumpPath() {
  return GetExecutableFolder() + GetCrashDumpFileName();
}

bool WriteCrashDump(EXCEPTION_POINTERS* pointers, DWORD failingThread) {
  try {
    const FSUtilBase::FolderHandle folder = FSUtilBase::FolderHandle::Open(GetExecutableFolder());
    const FSUtilBase::FileHandle file(folder.CreateEntry(TemporaryName(GetCrashDumpFileName()),
                                                         GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    // An elevated process's memory is for the administrators alone, whoever
    // may change the folder: the list is set before the first byte and again
    // under the final name, where readers find the dump.
    const bool elevated = IsProcessElevated();
    if ((!elevated || RestrictToAdministrators(file.get())) &&
        WriteMiniDump(file.get(), pointers, failingThread) &&
        folder.MoveHere(file.get(), GetCrashDumpFileName()) == ERROR_SUCCESS &&
        (!elevated || RestrictToAdministrators(file.get())))
      return true;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
  } catch (const FSUtilBase::FileLayerError&) {
  }
  return false;
}

void CleanupCrashDumpIfNeed() {
  try {
    const auto logger = Log::GetLogger();
    if (logger && logger->GetLevel() <= Log::Level::Debug) return;
    FSUtilBase::FolderHandle::Open(GetExecutableFolder()).DeleteEntry(GetCrashDumpFileName());
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  } catch (...) {
  }
}

}  // namespace TrelisInstaller

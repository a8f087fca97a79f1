#include "integration/ProgramsAndFeatures.h"

#include <zip.h>

#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/zip_library.h>

#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <vector>

#include "errors/ErrorText.h"
#include "errors/Exception.h"
#include "folders/ProductFolders.h"
#include "fs/FolderHandle.h"
#include "guid/GuidUtil.h"
#include "integration/DataRootRemoval.h"
#include "integration/FeatureMaker.h"
#include "integration/HandleZipSource.h"
#include "integration/InstallerClass.h"
#include "integration/TempCleanup.h"
#include "log/EventLogRecord.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "registry/Registry.h"
#include "registry/RegistryWrapper.h"
#include "security/AdministratorsOnly.h"
#include "version/FileVersion.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

std::wstring ParentFolder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A log file of a run stays far below this; the archive as a whole stays below the total.
constexpr std::uint64_t kMaxArchivedFileSize = 64 * 1024 * 1024;
constexpr std::uint64_t kMaxArchivedTotalSize = 256 * 1024 * 1024;

// The name of one of the product's own log files, "<time>_<stem>_<process id>.txt"
// (the time as 2026.12.15_16.30.31), or of one of its rotations, with ".<n>" before ".txt".
bool IsLogFileName(const std::wstring& name) {
  static const std::wregex kLogName(LR"(\d{4}\.\d{2}\.\d{2}_\d{2}\.\d{2}\.\d{2}_.+_\d+(\.\d+)?\.txt)",
                                    std::regex::icase);
  return std::regex_match(name, kLogName);
}

struct LogFile {
  std::wstring name;
  FSUtilBase::FileHandle handle;
  std::uint64_t size = 0;
};

// The log file `name` of `logs` opened for the archive: a regular file of one name, not a link, owned by
// the administrators or the system, of at most kMaxArchivedFileSize bytes and at most `budget`, by which
// `budget` is reduced. Nothing for anything else a user put there (a link, FIFO or device, a hard link to
// another file, a huge file, any file the user made).
std::optional<LogFile> OpenLogFile(const FSUtilBase::FolderHandle& logs, const std::wstring& name,
                                   std::uint64_t& budget) {
  FSUtilBase::FileHandle file(logs.OpenEntry(name, GENERIC_READ));
  if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      information.nNumberOfLinks != 1 || !OwnedByAdministratorsOrSystem(file.get()))
    return std::nullopt;
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (size > kMaxArchivedFileSize || size > budget) return std::nullopt;
  budget -= size;
  return LogFile{name, std::move(file), size};
}

// The product's log files in the folder `path`, opened through the folder's handle; none when a
// folder on the way is a link or cannot be opened.
std::vector<LogFile> OpenLogFiles(const std::wstring& path) {
  std::vector<LogFile> files;
  try {
    const FSUtilBase::FolderHandle logs = FSUtilBase::FolderHandle::Open(path);
    std::uint64_t budget = kMaxArchivedTotalSize;
    for (const FSUtilBase::FolderHandle::Entry& entry : logs.List()) {
      if (entry.IsLink() || entry.IsFolder() || !IsLogFileName(entry.name)) continue;
      if (auto file = OpenLogFile(logs, entry.name, budget)) files.push_back(std::move(*file));
    }
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << L"The logs are not archived: " << e.what();
  }
  return files;
}

// Deletes the uninstall entry. One that stays points at the installer copy the removal deletes: its failure
// is an error, kept in the event log too, since the removal deletes the log folder as well.
bool DeleteUninstallEntry() {
  const std::wstring key = GetUninstallKeyPath();
  try {
    WinCommon::Registry::DeleteSection(HKEY_LOCAL_MACHINE, key);
    return true;
  } catch (const WinCommon::Exception& e) {
    const std::wstring text = L"The Programs and Features entry HKLM\\" + key + L" cannot be deleted: " +
                              winsim::FromUtf8(WinCommon::GetExceptionMessage(e));
    LOG_INST(Error) << text;
    Log::WriteEventLogRecord(text, Log::kInstallerEventSource, EVENTLOG_ERROR_TYPE);
    return false;
  }
}

}  // namespace

bool AddApplication() {
  LOG_INST(Debug) << "Add Uninstall links";
  const std::wstring installer = GetInstalledInstallerPath();
  LOG_INST(Debug) << L"Installer path: " << installer;
  if (installer.empty() || !PathFileExistsW(installer.c_str())) {
    LOG_INST(Error) << L"The uninstall entry is not written: no installer copy at " << installer;
    return false;
  }
  const std::wstring key = GetUninstallKeyPath();
  // One transaction: a run ended part way leaves the entry as it was, never a name without its commands.
  using Value = RegistryWrapper::Value;
  const bool written = RegistryWrapper::SaveValuesTogether(
      HKEY_LOCAL_MACHINE, key,
      {Value::String(L"DisplayName", L"Quorvel 20"),
       Value::String(L"ModifyPath", InstalledCopyCommand(installer, L"/modify")),
       Value::String(L"UninstallString", InstalledCopyCommand(installer, L"/uninstall")),
       Value::String(L"Publisher", L"Corvanel Software"),
       Value::QWord(L"EstimatedSize", EstimatedSizeOfApp()),
       Value::String(L"DisplayVersion", Config::FileVersion::InstallerVersion().ToWString()),
       Value::String(L"DisplayIcon", installer)});
  if (!written) {
    LOG_INST(Error) << L"The uninstall entry " << key << L" cannot be written";
    return false;
  }
  return true;
}

void SetDisplayVersion(bool onlyWhenPresent) {
  const std::wstring key = GetUninstallKeyPath();
  if (onlyWhenPresent && !RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, key, L"DisplayVersion")) return;
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"DisplayVersion",
                              Config::FileVersion::InstallerVersion().ToWString());
}

bool IsElevationEnabled() {
  const std::wstring key = L"CLSID\\" + GuidUtil::GuidToString(CLSID_Installer) + L"\\Elevation";
  int enabled = 0;
  RegistryWrapper::LoadInt(HKEY_CLASSES_ROOT, key.c_str(), L"Enabled", enabled);
  return enabled != 0;
}

bool RemoveApplication() {
  LOG_INST(Debug) << "RemoveApplication ... ";
  const bool entryDeleted = DeleteUninstallEntry();
  std::array<wchar_t, MAX_PATH> running{};
  const DWORD length = GetModuleFileNameW(nullptr, running.data(), static_cast<DWORD>(running.size()));
  if (length && length < running.size()) {
    const std::wstring command = InstalledCopyCommand(running.data(), L"/UnregServer");
    LOG_INST(Debug) << "Unreg installer COM ...";
    LOG_INST(Debug) << L"call " << command;
    CreateProcessWait(command, 0, INFINITE, false);
    StartCleanupTempDir(false);
  }
  RemoveDesktopShortcut();
  UnSetApplicationAsDefault();
  RemoveQuickLaunchShortCut();
  RemoveCommonDirShortcut();
  RegistryWrapper::DeleteKey(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), L"Updated");
  RegistryWrapper::DeleteSection(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey());

  const std::wstring root = GetInstallerRootDir();
  LOG_INST(Debug) << L"Cleanup installer root dir " << root;
  if (const auto& logger = Log::GetLogger()) logger->StopWriting();
  if (root.empty()) return entryDeleted;
  ZipLogs(ParentFolder(root));
  RemoveDataRoot(root);
  return entryDeleted;
}

void ZipLogs(const std::wstring& folder) {
  const auto& logger = Log::GetLogger();
  if (!logger || logger->GetLevel() >= Log::Level::Info) return;
  std::vector<LogFile> files = OpenLogFiles(ParentFolder(logger->GetCurrentFileName()));
  if (files.empty()) return;
  // Every user may create entries in the folder. libzip writes the archive
  // to a new file beside it and renames that over the name when it closes,
  // so whatever stands at the name (a planted link) is replaced, never
  // written through, and no cut-off archive is left under it.
  const std::wstring archivePath = folder + L"\\" + GetInstallerFileName() + L".logs.zip";
  zip_t* archive = OpenZipArchive(archivePath);
  if (!archive) return;
  const winsim::resource::ZipLibrary& zip = winsim::resource::Zip();
  for (LogFile& file : files) {
    zip_source_t* source = HandleZipSource(archive, std::move(file.handle), file.size);
    if (source && zip.file_add(archive, winsim::ToUtf8(file.name).c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      zip.source_free(source);
  }
  if (zip.close(archive) != 0) {
    zip.discard(archive);
    return;
  }
  MoveFileExW(archivePath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace TrelisInstaller

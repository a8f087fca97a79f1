#include "integration/ProgramsAndFeatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <winsim/files.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "folders/ProductFolders.h"
#include "guid/GuidUtil.h"
#include "integration/FeatureMaker.h"
#include "integration/InstallerClass.h"
#include "integration/TempCleanup.h"
#include "log/Log.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "security/LinkFreePath.h"
#include "version/FileVersion.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

std::wstring ParentFolder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The files directly in `folder`, in the order of the listing; links are left out.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      files.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

// A log file of a run stays far below this; the archive as a whole stays below the total.
constexpr off_t kMaxArchivedFileSize = 64 * 1024 * 1024;
constexpr off_t kMaxArchivedTotalSize = 256 * 1024 * 1024;

// A log file opened for the archive: a regular file of one link, reached without following a link, of
// at most kMaxArchivedFileSize bytes and at most `budget` (a link, FIFO or device planted among the
// logs, a hard link to another file, or a huge file gives nothing). `size` receives the file's size, by
// which `budget` is reduced; a file that grows later is archived only up to it. The stream belongs to
// the caller.
std::FILE* OpenRegularFile(const std::wstring& path, off_t& budget, off_t& size) {
  std::string hostPath;
  try {
    hostPath = winsim::files::ResolveHostPath(path).string();
  } catch (const std::exception&) {
    return nullptr;
  }
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  const bool accepted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                        info.st_size <= kMaxArchivedFileSize && info.st_size <= budget;
  std::FILE* file = accepted ? ::fdopen(fd, "rb") : nullptr;
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  size = info.st_size;
  budget -= size;
  return file;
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
  const bool written =
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Quorvel 20") &&
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"ModifyPath",
                                  InstalledCopyCommand(installer, L"/modify")) &&
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"UninstallString",
                                  InstalledCopyCommand(installer, L"/uninstall")) &&
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"Publisher", L"Corvanel Software");
  if (!written) {
    LOG_INST(Error) << L"The uninstall entry " << key << L" cannot be written";
    return false;
  }
  SetEstimatedSizeOfApp();
  SetDisplayVersion(false);
  try {
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, key, L"DisplayIcon", installer);
  } catch (const std::runtime_error& e) {
    LOG_INST(Error) << "runtime_error: " << e.what();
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

void RemoveApplication() {
  LOG_INST(Debug) << "RemoveApplication ... ";
  RegistryWrapper::DeleteSection(HKEY_LOCAL_MACHINE, GetUninstallKeyPath());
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
  if (root.empty()) return;
  ZipLogs(ParentFolder(root));
  RemoveFolder(root);
}

void ZipLogs(const std::wstring& folder) {
  const auto& logger = Log::GetLogger();
  if (!logger || logger->GetLevel() >= Log::Level::Info) return;
  const std::wstring logFolder = ParentFolder(logger->GetCurrentFileName());
  if (PassesThroughLink(logFolder)) return;
  const std::vector<std::wstring> files = FilesIn(logFolder);
  if (files.empty()) return;
  // Every user may create entries in the folder. libzip writes the archive
  // to a new file beside it and renames that over the name when it closes,
  // so whatever stands at the name (a planted link) is replaced, never
  // written through, and no cut-off archive is left under it.
  const std::wstring archivePath = folder + L"\\" + GetInstallerFileName() + L".logs.zip";
  zip_t* archive = OpenZipArchive(archivePath);
  if (!archive) return;
  off_t budget = kMaxArchivedTotalSize;
  for (const std::wstring& file : files) {
    off_t size = 0;
    std::FILE* stream = OpenRegularFile(logFolder + L"\\" + file, budget, size);
    if (!stream) continue;
    zip_source_t* source = zip_source_filep(archive, stream, 0, size);
    if (!source) {
      std::fclose(stream);
      continue;
    }
    if (zip_file_add(archive, winsim::ToUtf8(file).c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      zip_source_free(source);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return;
  }
  MoveFileExW(archivePath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace TrelisInstaller

/*
 * Works out the product's paths, creates its folders and opens zip archives in them. The cached
 * paths are function-local statics, so each is settled by its first call; a folder deleted
 * afterwards is not made again by its getter. The getters that create go through MadeFolder, which
 * logs what CreateFolderTree throws, while RootDirPath and LogDirPath only give the text.
 */
#include "folders/ProductFolders.h"

#include <stdexcept>
#include <system_error>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/resource.h>
#include <winsim/text.h>
#include <winsim/winpath.h>
#include <winsim/zip_library.h>

#include "errors/ErrorText.h"
#include "folders/FolderZipTarget.h"
#include "fs/FSUtilBase.h"
#include "fs/FolderHandle.h"
#include "log/Log.h"
#include "os/PathHelpers.h"
#include "security/Elevation.h"

namespace TrelisInstaller {
namespace {

// Makes the folder and the missing ones above it in one walk from the drive's
// root: a folder never waits for the walks of the folders above it.
std::wstring MadeFolder(std::wstring folder) {
  try {
    CreateFolderTree(folder);
  } catch (const std::exception& e) {
    // An exception leaving a getter's static initialiser would make the next call try again;
    // caught here, the folder is tried once per process.
    LOG_INST(Warning) << e.what();
  }
  return folder;
}

// Gives the text without making the folder, as LogDirPath and GetInstallerTempDir need it.
const std::wstring& CommonFilesPath() {
  static const std::wstring path = winsim::winpath::Join(RootDirPath(), L"Installation");
  return path;
}

}  // namespace

void CreateFolderTree(const std::wstring& folder) {
  const auto fail = [&folder](DWORD code, const std::string& why) {
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            "Failed to create folder " + winsim::ToUtf8(folder) + ": " + why);
  };
  // Every user may change the data folder: each level is made or opened
  // relative to the one above it, never through a link planted on the way.
  try {
    // Only the creation matters, so the returned handle is dropped at once.
    FSUtilBase::FolderHandle::OpenOrCreate(folder);
  } catch (const FSUtilBase::LinkedPathError&) {
    fail(ERROR_ACCESS_DENIED, "it passes through a link");
  } catch (const FSUtilBase::FileLayerError& e) {
    const DWORD code = e.error();
    // These three codes are reported alike, as ERROR_ALREADY_EXISTS.
    if (code == ERROR_DIRECTORY || code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
      fail(ERROR_ALREADY_EXISTS, "a file of that name is in the way");
    fail(code, WinCommon::ErrorCodeToText(code));
  }
}

const std::wstring& GetInstallerRootDir() {
  static const std::wstring folder = MadeFolder(RootDirPath());
  return folder;
}

const std::wstring& RootDirPath() {
  static const std::wstring path = [] {
    // With "C:\ProgramData" the result is "C:\ProgramData\Quorvel 20"; with no folder named it is
    // "C:\Quorvel 20".
    std::wstring base = FSUtilBase::GetSpecialFolderPath(CSIDL_COMMON_APPDATA);
    if (base.empty()) base = L"C:\\";
    return winsim::winpath::Join(base, kProductFolder);
  }();
  return path;
}

const std::wstring& GetCommonFilesDir() {
  // The walk makes the product folder above as well, so GetInstallerRootDir need not be called
  // first.
  static const std::wstring folder = MadeFolder(CommonFilesPath());
  return folder;
}

const std::wstring& GetLogDir() {
  static const std::wstring folder = MadeFolder(LogDirPath());
  return folder;
}

std::wstring LogDirPath() {
  return winsim::winpath::Join(CommonFilesPath(), L"logs");
}

const std::wstring& GetInstallerTempDir() {
  // Elevation is asked once, on the first call, and the choice then holds for the whole process.
  static const std::wstring folder = IsProcessElevated() ? winsim::winpath::Join(CommonFilesPath(), L"Temp")
                                                  : winsim::winpath::Join(GetUserTempDir(), kInstallerName);
  return folder;
}

std::wstring GetUserTempDir() {
  const std::wstring local = FSUtilBase::GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
  // An empty answer is passed on, as joining it would leave no absolute path.
  return local.empty() ? local : winsim::winpath::Join(local, L"Temp");
}

std::wstring GetInstallerFileName() {
  return std::wstring(kInstallerName) + L".exe";
}

std::wstring GetInstalledInstallerPath() {
  // Asking for this path also creates the folder when it is missing.
  const std::wstring folder = GetCommonFilesDir();
  if (folder.empty()) return {};
  return winsim::winpath::Join(folder, GetInstallerFileName());
}

std::wstring GetCurrentExePath() {
  if (auto path = WinCommon::FindModuleFilePath()) return *path;
  throw std::runtime_error(WinCommon::ErrorCodeToText(GetLastError()));
}

zip_t* OpenZipArchive(const std::wstring& path) {
  const winsim::resource::ZipLibrary* zip = nullptr;
  try {
    // Loaded before anything else, since even the error object below is set up by a function of
    // the library.
    zip = &winsim::resource::Zip();
  } catch (const winsim::resource::ResourceError& e) {
    LOG_INST(Warning) << e.what();
    return nullptr;
  }
  zip_error_t error;
  zip->error_init(&error);
  zip_t* archive = nullptr;
  try {
    // The archive's folder is opened once, without following a link; the
    // archive is written and named through that handle.
    if (zip_source_t* source = FolderZipTarget(FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(path)),
                                               winsim::winpath::FileName(path), &error)) {
      archive = zip->open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
      // An opened archive takes over the source; after a failure it is still ours, and freeing it
      // also deletes its Target.
      if (!archive) zip->source_free(source);
    }
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << e.what();
  }
  // Reached after a caught folder error too, with the archive still null.
  zip->error_fini(&error);
  return archive;
}

}  // namespace TrelisInstaller

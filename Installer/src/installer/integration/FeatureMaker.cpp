/*
 * Creates, records, restores and removes the product's shortcuts, clears its ProgID, writes its
 * size for the uninstall entry, stops its service and starts the application. The shortcut
 * functions share two registry values under HKEY_CURRENT_USER: creating a shortcut writes its
 * value, and RestoreShortcuts later goes by whether the value exists. ExecDefaultSettings ties the
 * parts together at the end of a run, from option flags to shortcuts, application start and
 * thank-you page. Failures are mostly logged or swallowed here, so that a missing shortcut does
 * not break the installation.
 */
#include "integration/FeatureMaker.h"

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/shell.h>
#include <winsim/text.h>
#include <winsim/user.h>
#include <winsim/winpath.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <stdexcept>
#include <string>

#include "fs/AtomicFileWriter.h"
#include "fs/FSUtilBase.h"
#include "fs/FolderHandle.h"
#include "log/Log.h"
#include "msi/MsiErrors.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "os/OsVersion.h"
#include "registry/RegistryWrapper.h"
#include "security/Elevation.h"
#include "service/Service.h"
#include "settings/InstallerSettingsImpl.h"
#include "settings/OptionFlag.h"
#include "spawn/SpawnAsUser.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

// Also the shortcut's file name, the last part of the uninstall key, the ProgID and the start of
// the service name: a change here moves them all, and what was written under the old name is no
// longer found.
constexpr wchar_t kProductName[] = L"Quorvel 20";
constexpr int kCommonDesktop = 0x19;   // CSIDL_COMMON_DESKTOPDIRECTORY
constexpr int kRoamingAppData = 0x1a;  // CSIDL_APPDATA
constexpr wchar_t kQuickLaunch[] = L"\\Microsoft\\Internet Explorer\\Quick Launch";
constexpr wchar_t kDesktopRecord[] = L"Desktop Shortcut";
constexpr wchar_t kQuickLaunchRecord[] = L"Quick Launch Shortcut";

std::wstring ShortcutFileName() {
  return std::wstring(L"\\") + kProductName + L".lnk";
}

// The application in the install folder, joined with one backslash.
std::wstring ApplicationPath(const std::wstring& installFolder) {
  return installFolder + L"\\" + GetAppExeName();
}

// Writes the shortcut into `folder` and its record; the record is written
// whatever became of the link.
void CreateRecordedShortcut(const std::wstring& folder, const wchar_t* record) {
  // Without a folder the link path would shrink to "\Quorvel 20.lnk", the root of the current
  // drive.
  if (folder.empty()) return;
  const std::wstring link = folder + ShortcutFileName();
  CreateShortcut(ApplicationPath(Options::OptionsImpl::Instance().GetInstallFolder()), link, nullptr);
  // The value marks the user's choice, not the success of the link, so RestoreShortcuts can try
  // again later.
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, GetInstallationRegistryKey(), record, link);
}

// Whether `folder` is missing (asked once a write there failed): a user who
// never had it, as a Quick Launch folder on a newer Windows, gets no link
// there, and that is no fault.
bool FolderMissing(const std::wstring& folder) {
  try {
    FSUtilBase::FolderHandle::Open(folder);
    return false;
  } catch (const FSUtilBase::FileLayerError& e) {
    // Other errors, such as refused access, count as a folder that exists, so CreateShortcut
    // reports them as a failed write.
    return e.error() == ERROR_FILE_NOT_FOUND || e.error() == ERROR_PATH_NOT_FOUND;
  }
}

// The bytes of the .lnk file `link` saves.
HRESULT SavedBytes(const IPersistStreamPtr& link, std::string& bytes) {
  // The false hands over the reference that SHCreateMemStream returned; adding another would leak
  // the stream.
  const IStreamPtr stream(SHCreateMemStream(nullptr, 0), false);
  if (!stream) return E_OUTOFMEMORY;
  HRESULT result = link->Save(stream, TRUE);
  ULARGE_INTEGER size{};
  // Seeking to the end yields the size; the second seek goes back to the start, without which Read
  // would find nothing.
  if (FAILED(result) || FAILED(result = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &size)) ||
      FAILED(result = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr)))
    return result;
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  ULONG read = 0;
  if (FAILED(result = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read))) return result;
  // Read may succeed with fewer bytes than asked for, and a cut .lnk file must not be written.
  return read == bytes.size() ? S_OK : E_FAIL;
}

// Deletes the shortcut at `path`, read-only or not, or the link standing in
// its place, through its folder's handle: never what a link names, never a
// folder, and never in a folder swapped in while it works.
void RemoveShortcutFile(const std::wstring& path, const char* logText) {
  try {
    const FSUtilBase::FolderHandle folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(path));
    // Another result, for example because no shortcut exists, passes without a log line.
    if (folder.DeleteEntry(winsim::winpath::FileName(path), true) == ERROR_SUCCESS) {
      LOG_INST(Debug) << logText << path;
    }
  } catch (const FSUtilBase::FileLayerError& e) {
    LOG_INST(Warning) << e.what();
  }
}

std::wstring QuickLaunchFolder() {
  const std::wstring roaming = FSUtilBase::GetSpecialFolderPath(kRoamingAppData);
  // An empty path stays empty, so that callers can tell a missing folder from a real one.
  return roaming.empty() ? roaming : roaming + kQuickLaunch;
}

}  // namespace

std::wstring GetAppExeName() {
  std::wstring name = L"Quorvel";
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name + L".exe";
}

std::wstring GetUninstallKeyPath() {
  return std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductName;
}

HRESULT CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const wchar_t* arguments) {
  if (!PathFileExistsW(target.c_str())) return 2;
  // Declared before the COM pointers below, so on each return they are released first and COM is
  // closed after them.
  ComInitializer com(COINIT_APARTMENTTHREADED);
  std::array<wchar_t, MAX_PATH> fullPath{};
  // Returns the length without the null when the path fits, or the size needed with it when it
  // does not. With 260 places, a path of 259 characters gives 259 and passes, and one of 260 gives
  // 261 and is turned down below.
  const DWORD length =
      GetFullPathNameW(target.c_str(), static_cast<DWORD>(fullPath.size()), fullPath.data(), nullptr);
  if (length == 0) return E_FAIL;
  // A path cut to fit would name another file: nothing is written.
  if (length >= fullPath.size() || linkPath.size() >= MAX_PATH)
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  IShellLinkWPtr link;
  HRESULT result = link.CreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(result)) return result;
  IPersistStream* persist = nullptr;
  if (FAILED(result = link.QueryInterface(IID_IPersistStream, persist))) return result;
  // Takes over the reference that QueryInterface added, hence false.
  const IPersistStreamPtr saver(persist, false);
  if (FAILED(result = link->SetArguments(arguments))) return result;
  if (FAILED(result = link->SetPath(fullPath.data()))) return result;
  if (FAILED(result = link->SetDescription(L""))) return result;
  // The link is first saved to memory, so the shell object never opens the destination itself and
  // a failed save leaves an existing shortcut untouched.
  std::string bytes;
  if (FAILED(result = SavedBytes(saver, bytes))) return result;
  // The shortcut's folder is opened without passing a link and the file is
  // written through it: a link planted at the shortcut's place (even one that
  // leads nowhere, or to itself) is replaced, never written through.
  try {
    FSUtilBase::WriteFileAtomic(linkPath, bytes);
  } catch (const std::runtime_error& e) {
    // The shortcut's folder is never made here.
    if (const std::wstring folder = winsim::winpath::Parent(linkPath); FolderMissing(folder)) {
      LOG_INST(Info) << L"No folder " << folder << L": the shortcut " << linkPath << L" is not saved";
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    LOG_INST(Warning) << e.what();
    return E_ACCESSDENIED;
  }
  return S_OK;
}

void CreateDesktopShortcut() {
  try {
    // The shortcut lands on the desktop shared by the machine's users, while its record belongs to
    // the current user.
    CreateRecordedShortcut(FSUtilBase::GetSpecialFolderPath(kCommonDesktop), kDesktopRecord);
  } catch (const std::runtime_error&) {
  }
}

void CreateQuickLaunchShortCut() {
  try {
    CreateRecordedShortcut(QuickLaunchFolder(), kQuickLaunchRecord);
  } catch (const std::runtime_error&) {
  }
}

void RestoreShortcuts() {
  // Asks whether the value exists and does not use the path in it: the folder is looked up again
  // and the value rewritten.
  if (RegistryWrapper::ValueExist(HKEY_CURRENT_USER, GetInstallationRegistryKey(), kDesktopRecord))
    CreateDesktopShortcut();
  if (RegistryWrapper::ValueExist(HKEY_CURRENT_USER, GetInstallationRegistryKey(), kQuickLaunchRecord))
    CreateQuickLaunchShortCut();
}

void RemoveDesktopShortcut() {
  RemoveShortcutFile(FSUtilBase::GetSpecialFolderPath(kCommonDesktop) + ShortcutFileName(),
                     "RemoveDesktopShortcut ");
}

void RemoveQuickLaunchShortCut() {
  const std::wstring folder = QuickLaunchFolder();
  // An empty folder would point the deletion at the root of the current drive.
  if (!folder.empty()) RemoveShortcutFile(folder + ShortcutFileName(), "RemoveQuickLaunchShortCut ");
}

void UnSetApplicationAsDefault() {
  try {
    LOG_INST(Debug) << L"UnSetApplicationAsDefault " << kProductName;
    // Whatever is thrown ends in the log, so an uninstallation goes on with the ProgID left in
    // place.
    ProgIdAssociation(kProductName).Remove();
  } catch (const std::exception& e) {
    LOG_INST(Warning) << e.what();
  } catch (...) {
    LOG_INST(Warning) << L"Failed to UnAssociate " << kProductName << L": Unknown Error!";
  }
}

// The value and the verbs go before the ProgID key that holds them. The shell is told last, so
// that it reads the registry as it is after the removal.
void ProgIdAssociation::Remove() const {
  if (OsVersion().GetVersion() >= 5)
    RegistryWrapper::DeleteKey(HKEY_CLASSES_ROOT, progId_.c_str(), L"AppUserModelID");
  RegistryWrapper::DeleteSection(HKEY_CLASSES_ROOT, progId_ + L"\\shell\\open");
  RegistryWrapper::DeleteSection(HKEY_CLASSES_ROOT, progId_ + L"\\shell\\print");
  RegistryWrapper::DeleteSection(HKEY_CLASSES_ROOT, progId_);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

// For example 300 becomes 300 * 1024 = 307200. The shift is done unsigned, where overflow is
// defined; up to 2097151 the product fits in 31 bits and the result stays positive.
unsigned long long EstimatedSizeOfApp() {
  // Megabytes to kilobytes in 32 bits, widened with its sign.
  const auto kilobytes = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(Options::OptionsImpl::Instance().GetEstimatedSize()) << 10);
  return static_cast<unsigned long long>(static_cast<std::int64_t>(kilobytes));
}

void SetEstimatedSizeOfApp() {
  try {
    RegistryWrapper::SaveULong(GetUninstallKeyPath(), L"EstimatedSize", EstimatedSizeOfApp());
  } catch (const std::runtime_error& e) {
    LOG_INST(Error) << "runtime_error: " << e.what();
  }
}

void StopTesselService() {
  try {
    WindowsSystemWrapers::Service service(std::wstring(kProductName) + L" Tessel");
    if (service.IsRunning()) service.Stop();
  } catch (...) {
    // A missing service, refused access or a stop that times out: the caller goes on.
  }
}

void ExecDefaultSettings() {
  static std::atomic<bool> done{false};
  // The exchange sets the flag and returns its old value in one step, so of several threads one
  // goes on. The flag is set before the work, so a run that fails halfway is not repeated.
  if (done.exchange(true)) return;
  const std::uint32_t flags = Options::OptionsImpl::Instance().GetOptionFlags();
  // Without the option the record is deleted, or RestoreShortcuts would bring back a shortcut the
  // user declined. A shortcut file already there is not touched. The Quick Launch option below
  // works alike.
  if (flags & Options::DesktopShortcut)
    CreateDesktopShortcut();
  else
    RegistryWrapper::DeleteKey(HKEY_CURRENT_USER, GetInstallationRegistryKey().c_str(), kDesktopRecord);
  if (flags & Options::QuickLaunchShortcut)
    CreateQuickLaunchShortCut();
  else
    RegistryWrapper::DeleteKey(HKEY_CURRENT_USER, GetInstallationRegistryKey().c_str(), kQuickLaunchRecord);
  if (flags & Options::RunApplication) RunApplication();

  InstallerSettingsImpl& settings = InstallerSettingsImpl::Instance();
  if (!(settings.GetShowFlags() & ShowThankYou)) return;
  // The parts below are joined with &, so the link has to carry a query already; an empty link
  // means no page is opened and none is reported.
  std::wstring url = WebDownloaderData::Instance().Impl().GetLink(LinkType::Thank);
  if (url.empty()) return;
  if (const std::wstring id = settings.GetOrGenerateInstallationID(); !id.empty()) url += L"&guid=" + id;
  if (const std::wstring time = StatImpl::Instance().GetThankYouTime(); !time.empty())
    url += L"&eventTime=" + time;
  // Analytics gets the finished address, including the id and time when there are any.
  StatImpl::Instance().OnThankPage(url);
  LOG_INST(Debug) << L"Navigate to " << Log::Excerpt(url);
  ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNA);
}

void RunApplication() {
  const std::wstring path =
      winsim::winpath::Join(Options::OptionsImpl::Instance().GetInstallFolder(), GetAppExeName());
  LOG_INST(Debug) << L"run application " << path;
  // Both variables are carried through the attempts below to the single report at the end, which
  // also covers an application that was not found.
  bool status = false;
  std::string error;
  if (!PathFileExistsW(path.c_str())) {
    error = "Application not found!";
  } else {
    try {
      LOG_INST(Debug) << "SpawnAsUser ... ";
      // Returning false and throwing lead to the same place: error is filled, status stays false
      // and the fallback below is considered.
      status = SpawnAsUser::Execute(path, L"");
      if (status) {
        LOG_INST(Debug) << "SpawnAsUser success";
      } else {
        error = "The desktop shell did not start the application";
      }
    } catch (const std::exception& e) {
      error = e.what();
    } catch (const _com_error& e) {
      // A _com_error does not derive from std::exception and needs its own handler. Its
      // description may be empty, and then the text for its HRESULT is used.
      const _bstr_t description = e.Description();
      error =
          winsim::ToUtf8(description.length() ? static_cast<const wchar_t*>(description) : e.ErrorMessage());
    }
    if (!status) {
      LOG_INST(Warning) << "SpawnAsUser failed: " << error;
      if (IsProcessElevated()) {
        // The shell would start it with this installer's full rights.
        LOG_INST(Warning) << "No start with the installer's elevation";
      } else {
        LOG_INST(Debug) << "ShellExecute open ...";
        const auto result = reinterpret_cast<std::intptr_t>(
            ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW reports success by a value above 32; smaller ones are error codes, such as
        // 2 for a file not found.
        if (result > 32) {
          status = true;
        } else {
          // Read straight after the failed call, before logging or the text lookup can change it.
          const DWORD code = GetLastError();
          error = MSIInstaller::ErrorCodeToText(static_cast<int>(code));
          LOG_INST(Warning) << "ShellExecute failed with code " << result << ", lastError:" << code << " "
                            << error;
        }
      }
    }
  }
  // Runs without analytics are allowed: the start was still attempted, and just the report is left
  // out.
  if (StatImpl::Initialized()) StatImpl::Instance().OnAppOpen(winsim::ToUtf8(GetAppExeName()), status, error);
}

}  // namespace TrelisInstaller

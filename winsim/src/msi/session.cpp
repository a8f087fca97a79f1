// The install engine: runs a package's InstallExecuteSequence.
#include "session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/held_files.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "condition.h"
#include "file_changes.h"
#include "install_folders.h"
#include "installer_registration.h"
#include "interrupted_install.h"
#include "package.h"
#include "package_names.h"
#include "package_tables.h"
#include "registration_writer.h"
#include "step_trap.h"
#include "target_folders.h"
#include "ui.h"

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

constexpr int kTicksPerItem = 1000;
// The registration's share of the execution phase: even the smallest install
// announces a phase of several thousand ticks, as Windows does.
constexpr int kRegistrationTicks = 10000;
// Progress fields are 32-bit on Windows: a phase never announces more ticks
// than this (larger installs count several bytes a tick), which leaves room
// for the other phases within INT_MAX.
constexpr std::uint64_t kMaxPhaseTicks = 0x20000000;
constexpr DWORD kComponent64Bit = 0x100;
// How deep a Directory row may lie below its root, and how long a folder's path may be.
constexpr size_t kMaxDirectoryLevels = 64;
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxLongPath = 32767;
constexpr int kUpgradeOnlyDetect = 0x2;
constexpr int kUpgradeMinInclusive = 0x100;
constexpr int kUpgradeMaxInclusive = 0x200;

std::wstring WithSlash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// Versions compared on their first three fields, as Windows Installer does.
std::array<unsigned long, 3> VersionFields(const std::wstring& version) {
  std::array<unsigned long, 3> fields{};
  size_t start = 0;
  for (auto& field : fields) {
    if (start >= version.size()) break;
    const size_t dot = version.find(L'.', start);
    field = std::wcstoul(version.substr(start, dot - start).c_str(), nullptr, 10);
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return fields;
}

// A version's four fields; nothing for a text that is not one (a file's
// Version column may also hold a companion file's key).
std::optional<std::array<unsigned long, 4>> FileVersionFields(const std::wstring& text) {
  std::array<unsigned long, 4> fields{};
  size_t start = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t dot = text.find(L'.', start);
    const std::wstring field =
        text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    if (field.empty() || field.size() > 5 ||
        !std::all_of(field.begin(), field.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
      return std::nullopt;
    fields[i] = std::wcstoul(field.c_str(), nullptr, 10);
    if (dot == std::wstring::npos) return i > 0 ? std::optional(fields) : std::nullopt;
    start = dot + 1;
  }
  return std::nullopt;
}

// The version of the file's VERSION resource; nothing for an unversioned file.
std::optional<std::array<unsigned long, 4>> InstalledFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return std::array<unsigned long, 4>{info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                                      info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF};
}

// The internal user interface level, as the UILevel property gives it (2
// none to 5 full); the default level is the full one.
std::wstring UiLevelProperty() {
  const int level = CurrentUiSettings().level & 0x7;
  return std::to_wstring(level >= INSTALLUILEVEL_NONE && level <= INSTALLUILEVEL_FULL ? level
                                                                                      : INSTALLUILEVEL_FULL);
}

std::wstring RandomName() {
  static std::mt19937 generator{std::random_device{}()};
  wchar_t text[16];
  std::swprintf(text, 16, L"%x", static_cast<unsigned>(generator()));
  return text;
}

// The machine-wide install mutex, held for the whole run.
class ExecuteMutex {
 public:
  ExecuteMutex() : handle_(CreateMutexW(nullptr, FALSE, L"Global\\_MSIExecute")) {
    if (handle_) {
      const DWORD wait = WaitForSingleObject(handle_, 0);
      owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~ExecuteMutex() {
    if (owned_) ReleaseMutex(handle_);
    if (handle_) CloseHandle(handle_);
  }
  ExecuteMutex(const ExecuteMutex&) = delete;
  ExecuteMutex& operator=(const ExecuteMutex&) = delete;
  bool Owned() const { return owned_; }

 private:
  HANDLE handle_ = nullptr;
  bool owned_ = false;
};

// The bytes free to this process on the drive of `root` ("C:\\"); nothing when they cannot be measured.
std::optional<std::uint64_t> AvailableBytes(const std::wstring& root) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return std::nullopt;
  return available.QuadPart;
}

// A program file is installed as the host's program it is, so that the
// machine can start it.
void MarkProgram(const std::wstring& name, const FilePlace& place) {
  if (name.size() < 4 || !winpath::Equal(name.substr(name.size() - 4), L".exe")) return;
  std::error_code ec;
  fs::permissions(PathIn(place.folder, place.name),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add | fs::perm_options::nofollow, ec);
}

// A running service is seen without a handle, so nothing is recorded in the machine's service state; one
// that is missing or stopped is registered or started through a handle (each handle is recorded).
bool ServiceRuns() {
  DWORD state = 0;
  if (services::QueryServiceState(L"msiserver", state) == ERROR_SUCCESS && state == SERVICE_RUNNING)
    return true;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceW(manager, L"msiserver", SERVICE_QUERY_STATUS | SERVICE_START);
  // Only a missing service is registered.
  if (!service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
    RegisterInstallerService();
    service = OpenServiceW(manager, L"msiserver", SERVICE_QUERY_STATUS | SERVICE_START);
  }
  bool runs = false;
  if (service) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED &&
        StartServiceW(service, 0, nullptr)) {
      // Each status query moves a starting service on; one that stays pending counts as not started.
      for (int query = 0; query < 64 && QueryServiceStatus(service, &status); ++query)
        if (status.dwCurrentState != SERVICE_START_PENDING) break;
    }
    runs = status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return runs;
}

// Where the engine keeps its cached copies of packages.
constexpr wchar_t kInstallerFolder[] = L"C:\\Windows\\Installer";

// Whether the package at the Windows path is one the engine cached: only those have tables kept beside them.
bool InInstallerFolder(const std::wstring& path) {
  return winpath::Equal(winpath::Parent(path), kInstallerFolder);
}

// The package at the Windows path: a cached package is read from the tables kept beside it when they are
// those of that very file and of its product's registered package, else it is opened.
std::shared_ptr<const Package> OpenPackage(const std::wstring& path, Messenger& messenger) {
  const fs::path host = files::ResolveHostPath(path);
  if (!InInstallerFolder(path)) return Package::Open(host);
  const std::wstring tables = TablesPath(path);
  if (auto kept = ReadTables(host, files::ResolveHostPath(tables))) {
    const std::wstring product = ToUpper(kept->Property(L"ProductCode"));
    if (IsRegistered(product) &&
        UnpackGuid(AdvertisedValue(product, L"PackageCode").value_or(L"")) == kept->packageCode) {
      messenger.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): The tables of " + path + L" are read from " + tables);
      return kept;
    }
  }
  return Package::Open(host);
}

// Removes a cached package and the tables kept beside it, the tables first: a package left without its
// tables is opened as any other.
void DeleteCachedPackage(const std::wstring& path) {
  if (path.empty()) return;
  if (InInstallerFolder(path)) DeleteFileW(TablesPath(path).c_str());
  DeleteFileW(path.c_str());
}

// A file to write, a file to remove and a value to write or remove.
struct FileOp {
  std::wstring fileId, name, folder;  // folder: Windows path with a trailing backslash
  std::uint64_t size = 0;
};
struct RegistryOp {
  int root = 0;
  bool view64 = false;
  std::wstring key, name, data;
};

// An installed product that this run removes (uninstall, or a major upgrade).
struct RemovedProduct {
  std::wstring productCode, upgradeCode;
  std::wstring localPackage;
  std::vector<std::wstring> files;  // Windows paths
  std::vector<RegistryOp> values;
  std::vector<std::wstring> folders;
};

// A removal's files as the machine has them: their host paths, and whether an open handle holds each.
struct RemovedFiles {
  std::vector<fs::path> hosts;
  std::vector<bool> held;
  std::vector<fs::path> folders;  // by folder of the removal
  fs::path stop;                  // where the walk up from a folder ends
};

class Session {
 public:
  Session(Messenger& messenger, std::wstring packagePath, std::map<std::wstring, std::wstring> commandLine)
      : msg_(messenger), packagePath_(std::move(packagePath)), commandLine_(std::move(commandLine)) {}

  UINT Run();

 private:
  void SetUpProperties();
  std::wstring Prop(const std::wstring& name) const {
    const auto found = props_.find(name);
    return found == props_.end() ? std::wstring() : found->second;
  }
  std::wstring Format(const std::wstring& text) const;
  bool Condition(const std::wstring& condition) const;

  void RunAction(const ActionRow& action);
  void Dwell(const std::wstring& action);
  void FindRelatedProducts();
  void LaunchConditions();
  void CostFinalize();
  void InstallValidate();
  // Error 1310 while the machine refuses to write `file` (a Windows path); a
  // cancel ends the install.
  void CheckWritable(const std::wstring& file);
  [[noreturn]] void OutOfDiskSpace(const std::wstring& root, std::uint64_t required, std::uint64_t available);
  void InstallInitialize();
  void RemoveExistingProducts();
  void RemoveExistingProductsAfterCommit();
  std::vector<RemovedProduct> PlanUpgrades(bool keepShared);
  void RemoveProductFiles(const std::vector<RemovedProduct>& products, FileChanges& changes);
  bool ExecutionPhaseRemovesUpgrades() const;
  RemovedFiles RemovalsAhead(const RemovedProduct& removal, FileChanges& changes);
  void RemoveFiles();
  void InstallFiles();
  void RegistryActions(bool write);
  void InstallFinalize();

  void ResolveDirectories();
  void ChooseFeatures();
  void Plan();
  RemovedProduct PlanRemoval(const std::wstring& productCode, const std::set<std::wstring>& keptComponents,
                             const std::set<std::wstring>& removedComponents);
  std::wstring KeyPath(const ComponentRow& component) const;
  bool ReinstallsFile(const FileRow& file, const std::wstring& path) const;
  bool ReinstallsValue(int root) const;
  void StartPhase(std::uint64_t ticks);
  void Report(std::uint64_t ticks);
  std::unique_ptr<FileChanges> NewChanges();
  const std::wstring& LocalPackage();
  bool CopiesPackage() {
    LocalPackage();
    return copiesPackage_;
  }
  void StartPackageCopy();
  void KeepTables();
  void Rollback();
  void RecordDelayedMoves();
  bool HeldOpen(const std::wstring& path) const;
  // Error 1310 for a folder of the install that is a link or a file, or that was moved away while the
  // install wrote into it.
  void RefuseFolder(const fs::path& folder, const std::wstring& why);
  void LogLinksMet();

  Messenger& msg_;
  std::wstring packagePath_;
  std::map<std::wstring, std::wstring> commandLine_;
  std::shared_ptr<const Package> pkg_;
  std::map<std::wstring, std::wstring> props_;
  std::wstring productCode_;
  bool installed_ = false;  // this product is installed
  bool uninstall_ = false;

  bool costed_ = false, planned_ = false;
  std::map<std::wstring, std::wstring> dirs_;  // directory id -> Windows path with backslash
  std::map<std::wstring, bool> featureLocal_, featureWasLocal_;
  std::set<std::wstring> components_, componentsBefore_;  // component ids
  // The clients of this product's components when it is installed, by component code: product -> key path.
  ComponentClients installedClients_;
  std::vector<FileOp> installFiles_;
  std::vector<RegistryOp> writeValues_;
  RemovedProduct ownRemoval_;
  std::vector<std::wstring> upgradeTargets_;  // the installed products that RemoveExistingProducts removes
  std::vector<RemovedProduct> upgraded_;      // those removed with this product's own changes
  bool filesRemoved_ = false, filesInstalled_ = false, upgradesRemoved_ = false;
  std::set<std::wstring> actionsReported_;

  InstallFolders folders_;  // held while the changes that work in them are
  std::unique_ptr<FileChanges> changes_;
  std::optional<std::wstring> localPackage_;  // Windows path of the product's cached copy of the package
  bool copiesPackage_ = false;                // that copy is made by this run
  std::wstring lostPackage_;  // the cached copy the product had and lost, which the new one replaces
  std::future<void> packageCopy_;
  std::unique_ptr<FileChanges> afterCommitChanges_;  // the removal of upgraded products after the commit
  std::vector<std::pair<std::wstring, std::wstring>> delayedMoves_;  // source, target ("" deletes)
  std::uint64_t executionTotal_ = 0;
  std::uint64_t phaseTotal_ = 0, phaseDone_ = 0, bytesPerTick_ = 1;  // phaseTotal_, phaseDone_: as planned
  bool executing_ = false;
  bool committed_ = false;
  UINT result_ = ERROR_SUCCESS;
};

void Session::SetUpProperties() {
  const Machine& machine = Machine::Current();
  props_ = pkg_->properties;
  const bool x64 = machine.Is64Bit();
  const std::wstring user = machine.UserName();
  const std::map<std::wstring, std::wstring> system = {
      {L"ROOTDRIVE", L"C:\\"},
      {L"WindowsVolume", L"C:\\"},
      {L"WindowsFolder", L"C:\\Windows\\"},
      {L"SystemFolder", x64 ? L"C:\\Windows\\SysWOW64\\" : L"C:\\Windows\\System32\\"},
      {L"TempFolder", L"C:\\Windows\\Temp\\"},
      {L"ProgramFilesFolder", x64 ? L"C:\\Program Files (x86)\\" : L"C:\\Program Files\\"},
      {L"CommonFilesFolder",
       x64 ? L"C:\\Program Files (x86)\\Common Files\\" : L"C:\\Program Files\\Common Files\\"},
      {L"CommonAppDataFolder", L"C:\\ProgramData\\"},
      {L"ProgramMenuFolder", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"},
      {L"StartMenuFolder", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\"},
      {L"DesktopFolder", L"C:\\Users\\Public\\Desktop\\"},
      {L"AppDataFolder", L"C:\\Users\\" + user + L"\\AppData\\Roaming\\"},
      {L"LocalAppDataFolder", L"C:\\Users\\" + user + L"\\AppData\\Local\\"},
      {L"VersionNT", L"603"},
      {L"ComputerName", machine.ComputerName()},
      {L"LogonUser", user},
      {L"UILevel", UiLevelProperty()},
  };
  for (const auto& [name, value] : system) props_[name] = value;
  if (x64) {
    props_[L"ProgramFiles64Folder"] = L"C:\\Program Files\\";
    props_[L"CommonFiles64Folder"] = L"C:\\Program Files\\Common Files\\";
    props_[L"System64Folder"] = L"C:\\Windows\\System32\\";
    props_[L"VersionNT64"] = L"603";
    props_[L"Msix64"] = L"603";
  }
  if (machine.IsAdmin()) props_[L"Privileged"] = props_[L"AdminUser"] = L"1";
  for (const auto& [name, value] : commandLine_) props_[name] = value;
  props_[L"OriginalDatabase"] = packagePath_;
  props_[L"SourceDir"] = WithSlash(winpath::Parent(packagePath_));
  if (installed_) props_[L"Installed"] = L"1";
  uninstall_ = installed_ && EqualsNoCase(Prop(L"REMOVE"), L"ALL");
}

std::wstring Session::Format(const std::wstring& text) const {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const size_t open = text.find(L'[', i);
    if (open == std::wstring::npos) {
      out += text.substr(i);
      break;
    }
    const size_t close = text.find(L']', open);
    if (close == std::wstring::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    const std::wstring inner = text.substr(open + 1, close - open - 1);
    if (inner.size() == 2 && inner[0] == L'\\') {
      out += inner[1];
    } else if (!inner.empty() && (inner[0] == L'#' || inner[0] == L'!')) {
      if (const FileRow* f = pkg_->FindFile(inner.substr(1)))
        if (const ComponentRow* c = pkg_->FindComponent(f->component); c && dirs_.count(c->directory))
          out += dirs_.at(c->directory) + f->name;
    } else if (!inner.empty() && inner != L"~") {
      out += Prop(inner);
    } else {
      out += L"[" + inner + L"]";
    }
    i = close + 1;
  }
  return out;
}

bool Session::Condition(const std::wstring& condition) const {
  try {
    return EvaluateCondition(condition, [this](const std::wstring& name) { return Prop(name); });
  } catch (const ConditionError& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Note: bad condition \"" + condition + L"\"");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

UINT Session::Run() {
  pkg_ = OpenPackage(packagePath_, msg_);
  CheckPackageNames(*pkg_);
  if (pkg_->is64Bit && !Machine::Current().Is64Bit()) return ERROR_INSTALL_PLATFORM_UNSUPPORTED;
  productCode_ = ToUpper(pkg_->Property(L"ProductCode"));
  installed_ = IsRegistered(productCode_);
  if (installed_) {
    const std::wstring registeredPackage = AdvertisedValue(productCode_, L"PackageCode").value_or(L"");
    if (UnpackGuid(registeredPackage) != pkg_->packageCode) return ERROR_PRODUCT_VERSION;
  }
  SetUpProperties();

  msg_.Send(INSTALLMESSAGE_INITIALIZE, L"");
  msg_.Send(INSTALLMESSAGE_COMMONDATA, L"1: 0 2: " + Prop(L"ProductLanguage") + L" 3: 1252 ");
  msg_.Send(INSTALLMESSAGE_COMMONDATA, L"1: 1 2: " + Prop(L"ProductName") + L" 3: ");
  msg_.Send(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 ");
  try {
    changes_ = NewChanges();
    for (const ActionRow& action : pkg_->executeSequence) {
      if (!Condition(action.condition)) continue;
      RunAction(action);
    }
    if (!planned_) Plan();
    InstallFinalize();
  } catch (const InstallStop& stop) {
    result_ = stop.code;
  } catch (const FolderLinkError& e) {
    RefuseFolder(e.folder, L"is a link or a file, not a folder");
    result_ = ERROR_INSTALL_FAILURE;
  } catch (const PackageError& e) {
    msg_.Log(INSTALLLOGMODE_ERROR, L"Error " + std::to_wstring(e.code) + L". " + FromUtf8(e.what()));
    result_ = ERROR_INSTALL_FAILURE;
  } catch (const std::exception& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): " + FromUtf8(e.what()));
    result_ = ERROR_INSTALL_FAILURE;
  }
  if (result_ != ERROR_SUCCESS && result_ != ERROR_SUCCESS_REBOOT_REQUIRED) Rollback();
  LogLinksMet();
  changes_.reset();
  afterCommitChanges_.reset();
  std::error_code ec;
  fs::remove(RollbackFolder(), ec);  // only while empty
  msg_.LogProperties(props_);
  const std::wstring name = Prop(L"ProductName");
  msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Product: " + name + L" -- Installation operation " +
                                       (result_ == ERROR_SUCCESS || result_ == ERROR_SUCCESS_REBOOT_REQUIRED
                                            ? L"completed successfully."
                                            : L"failed."));
  msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): MainEngineThread is returning " + std::to_wstring(result_));
  msg_.Send(INSTALLMESSAGE_TERMINATE, L"");
  return result_;
}

void Session::RunAction(const ActionRow& action) {
  const std::wstring& name = action.action;
  if (std::find(pkg_->customActions.begin(), pkg_->customActions.end(), name) != pkg_->customActions.end()) {
    msg_.Notify(INSTALLMESSAGE_ACTIONSTART, L"Action " + TimeText() + L": " + name + L".");
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Custom actions are not supported: " + name);
    msg_.Send(INSTALLMESSAGE_INFO, L"Action ended " + TimeText() + L": " + name + L". Return value 3.");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
  msg_.Notify(INSTALLMESSAGE_ACTIONSTART, L"Action " + TimeText() + L": " + name + L".");
  msg_.Send(INSTALLMESSAGE_INFO, L"Action start " + TimeText() + L": " + name + L".");
  if (name == L"FindRelatedProducts")
    FindRelatedProducts();
  else if (name == L"LaunchConditions")
    LaunchConditions();
  else if (name == L"CostFinalize")
    CostFinalize();
  else if (name == L"InstallValidate")
    InstallValidate();
  else if (name == L"InstallInitialize")
    InstallInitialize();
  else if (name == L"RemoveExistingProducts")
    RemoveExistingProducts();
  else if (name == L"RemoveFiles")
    RemoveFiles();
  else if (name == L"InstallFiles")
    InstallFiles();
  else if (name == L"WriteRegistryValues")
    RegistryActions(true);
  else if (name == L"RemoveRegistryValues")
    RegistryActions(false);
  else if (name == L"InstallFinalize") {
    if (!planned_) Plan();
    InstallFinalize();
  }
  Dwell(name);
  msg_.Send(INSTALLMESSAGE_INFO, L"Action ended " + TimeText() + L": " + name + L". Return value 1.");
}

// machine.json "/msi/actionDelays" ({"RemoveFiles": 4000}) keeps the engine
// in an action for that many milliseconds once its work is done, sending
// progress all the while, so that a test can cancel or stop an install there.
void Session::Dwell(const std::wstring& action) {
  constexpr unsigned long kMaxDelay = 600000;
  const auto setting = Machine::Current().Setting("/msi/actionDelays/" + ToUtf8(action));
  if (!setting || setting->empty() ||
      !std::all_of(setting->begin(), setting->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  const unsigned long delay = std::min(kMaxDelay, std::strtoul(setting->substr(0, 7).c_str(), nullptr, 10));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  while (std::chrono::steady_clock::now() < end) {
    msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 0 3: 0 ");
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
  }
}

void Session::FindRelatedProducts() {
  for (const UpgradeRow& row : pkg_->upgrades) {
    if (row.actionProperty.empty()) continue;
    for (const std::wstring& product : RelatedProducts(row.upgradeCode)) {
      if (product == productCode_) continue;
      const auto version = VersionFields(InstallPropertyValue(product, L"DisplayVersion").value_or(L""));
      if (!row.versionMin.empty()) {
        const auto min = VersionFields(row.versionMin);
        if (version < min || (version == min && !(row.attributes & kUpgradeMinInclusive))) continue;
      }
      if (!row.versionMax.empty()) {
        const auto max = VersionFields(row.versionMax);
        if (version > max || (version == max && !(row.attributes & kUpgradeMaxInclusive))) continue;
      }
      std::wstring& list = props_[row.actionProperty];
      if (list.find(product) == std::wstring::npos) list += (list.empty() ? L"" : L";") + product;
    }
  }
}

void Session::LaunchConditions() {
  if (installed_) return;
  for (const LaunchConditionRow& row : pkg_->launchConditions) {
    if (Condition(row.condition)) continue;
    msg_.Error(kOk | kIconError, Format(row.description));
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

// The folder of a key path file as a component registered it; empty for any other key path.
std::wstring KeyPathFolder(const std::wstring& keyPath) {
  return keyPath.size() > 2 && keyPath[1] == L':' && keyPath[2] == L'\\' ? winpath::Parent(keyPath)
                                                                         : std::wstring();
}

// The longest folder path the machine takes: 32,767 characters where long
// paths are enabled, else MAX_PATH's 260.
size_t MaxFolderPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return kMaxPath;
  DWORD enabled = 0, size = sizeof enabled, type = 0;
  const bool longPaths = RegQueryValueExW(key, L"LongPathsEnabled", nullptr, &type,
                                          reinterpret_cast<BYTE*>(&enabled), &size) == ERROR_SUCCESS &&
                         type == REG_DWORD && enabled == 1;
  RegCloseKey(key);
  return longPaths ? kMaxLongPath : kMaxPath;
}

void Session::ResolveDirectories() {
  // An installed product keeps its folders: those of its installed components,
  // whose registrations are read at once.
  if (installed_)
    registry::Transaction([&] {
      const ComponentRegistrations registrations;
      for (const ComponentRow& c : pkg_->components) {
        const auto& clients = installedClients_[c.guid] = registrations.Clients(c.guid);
        const auto own = clients.find(productCode_);
        if (commandLine_.count(c.directory) == 0 && own != clients.end())
          if (const std::wstring folder = KeyPathFolder(own->second); !folder.empty())
            props_[c.directory] = WithSlash(folder);
      }
    });
  std::map<std::wstring, const DirectoryRow*> rows;
  for (const auto& row : pkg_->directories) rows[row.id] = &row;
  const size_t maxPath = MaxFolderPath();
  const auto refuse = [](const std::wstring& id, const std::wstring& what) {
    throw PackageError(ERROR_INSTALL_FAILURE, ToUtf8(L"table Directory, row '" + id + L"': " + what));
  };
  // The row of a folder below another one; nullptr for a root: a folder its property places, or one of no
  // row, no parent or itself as parent, which the target folder places.
  const auto below = [&](const std::wstring& id) -> const DirectoryRow* {
    const auto row = rows.find(id);
    if (!Prop(id).empty() || row == rows.end() || row->second->parent.empty() || row->second->parent == id)
      return nullptr;
    return row->second;
  };
  // Each folder's level below its root: a folder deeper than the bound is refused by the first row of its
  // chain that lies too deep, whatever the order of the table's rows.
  std::map<std::wstring, size_t> levels;
  for (const auto& start : pkg_->directories) {
    // The folders from this one up to the first one resolved or a root, this one first.
    std::vector<std::wstring> chain;
    std::set<std::wstring> onChain;
    for (std::wstring id = start.id; !dirs_.contains(id);) {
      if (!onChain.insert(id).second) refuse(id, L"the folder lies below itself: its parents form a cycle");
      chain.push_back(id);
      const DirectoryRow* row = below(id);
      if (!row) break;
      id = row->parent;
    }
    for (auto id = chain.rbegin(); id != chain.rend(); ++id) {
      std::wstring path;
      size_t level = 0;
      if (const DirectoryRow* row = below(*id)) {
        std::wstring name = row->defaultDir;
        name = name.substr(0, name.find(L':'));
        if (const size_t bar = name.find(L'|'); bar != std::wstring::npos) name = name.substr(bar + 1);
        level = levels.at(row->parent) + 1;
        if (level > kMaxDirectoryLevels)
          refuse(*id, L"the folder lies more than " + std::to_wstring(kMaxDirectoryLevels) +
                          L" levels below its root");
        path = dirs_.at(row->parent);
        if (name != L"." && !name.empty()) path = WithSlash(path + name);
      } else if (!Prop(*id).empty()) {
        path = WithSlash(Prop(*id));
      } else {
        path = Prop(L"TARGETDIR").empty() ? Prop(L"ROOTDRIVE") : WithSlash(Prop(L"TARGETDIR"));
      }
      if (path.size() > maxPath)
        refuse(*id, L"the folder's path is longer than " + std::to_wstring(maxPath) + L" characters");
      dirs_[*id] = path;
      levels[*id] = level;
    }
  }
  for (const auto& [id, path] : dirs_) props_[id] = path;
}

void Session::ChooseFeatures() {
  const auto known = [&](const std::wstring& feature) {
    return std::any_of(pkg_->features.begin(), pkg_->features.end(),
                       [&](const FeatureRow& f) { return f.id == feature; });
  };
  const long level = std::max(1L, std::wcstol(Prop(L"INSTALLLEVEL").c_str(), nullptr, 10));
  for (const FeatureRow& f : pkg_->features) {
    featureWasLocal_[f.id] = installed_ && FeatureState(productCode_, f.id) == INSTALLSTATE_LOCAL;
    featureLocal_[f.id] = installed_ ? featureWasLocal_[f.id] : f.level > 0 && f.level <= level;
  }
  const auto apply = [&](const std::wstring& property, bool local) {
    const std::wstring list = Prop(property);
    if (list.empty()) return;
    if (EqualsNoCase(list, L"ALL")) {
      for (auto& [id, state] : featureLocal_) state = local;
      return;
    }
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(L',', start);
      const std::wstring feature =
          list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
      if (!known(feature)) {
        msg_.Log(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE,
                 L"DEBUG: Error 2711:  The specified Feature name ('" + feature +
                     L"') not found in Feature table.");
        msg_.Error(kOk | kIconError,
                   L"The installer has encountered an unexpected error installing this package. This may "
                   L"indicate a problem with this package. The error code is 2711.");
        throw InstallStop(ERROR_INSTALL_FAILURE);
      }
      featureLocal_[feature] = local;
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
  };
  apply(L"ADDLOCAL", true);
  apply(L"REMOVE", false);
  if (uninstall_)
    for (auto& [id, state] : featureLocal_) state = false;
  // A feature under an absent parent is absent; one under a local parent keeps its own state.
  for (int pass = 0; pass < 8; ++pass)
    for (const FeatureRow& f : pkg_->features)
      if (!f.parent.empty() && featureLocal_.count(f.parent) && !featureLocal_[f.parent])
        featureLocal_[f.id] = false;
  for (const auto& [feature, component] : pkg_->featureComponents) {
    if (featureLocal_[feature]) components_.insert(component);
    if (featureWasLocal_[feature]) componentsBefore_.insert(component);
  }
  for (const ComponentRow& c : pkg_->components)
    if (components_.count(c.id) && !Condition(c.condition)) components_.erase(c.id);
}

void Session::CostFinalize() {
  if (costed_) return;
  costed_ = true;
  ResolveDirectories();
  ChooseFeatures();
  if (const auto location = dirs_.find(L"INSTALL_FOLDER");
      location != dirs_.end() && Prop(L"ARPINSTALLLOCATION").empty())
    props_[L"ARPINSTALLLOCATION"] = location->second;
}

std::wstring Session::KeyPath(const ComponentRow& component) const {
  const std::wstring folder = dirs_.count(component.directory) ? dirs_.at(component.directory) : L"";
  if (const FileRow* f = pkg_->FindFile(component.keyPath)) return folder + f->name;
  for (const RegistryRow& r : pkg_->registry)
    if (r.id == component.keyPath) {
      const int root = r.root == -1 ? 2 : r.root;
      const bool view64 = component.attributes & kComponent64Bit;
      return (root == 2 && view64 ? L"2" : L"0") + std::to_wstring(root) + L":\\" + Format(r.key) + L"\\" +
             Format(r.name);
    }
  return folder;
}

// REINSTALLMODE (Windows' default "omus") for a file of an installed
// component: p a missing file; o also an older version, e an older or equal
// one, d a different one (an unversioned file in place counts as older; an
// unversioned file of the package only when missing); a every file.
bool Session::ReinstallsFile(const FileRow& file, const std::wstring& path) const {
  const std::wstring mode = ToLower(Prop(L"REINSTALLMODE").empty() ? L"omus" : Prop(L"REINSTALLMODE"));
  const auto has = [&](wchar_t letter) { return mode.find(letter) != std::wstring::npos; };
  if (has(L'a')) return true;
  const bool byVersion = has(L'o') || has(L'e') || has(L'd');
  if (!byVersion && !has(L'p')) return false;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  const auto packaged = FileVersionFields(file.version);
  if (!packaged || !byVersion) return false;
  const auto installed = InstalledFileVersion(path);
  if (!installed) return true;
  return (has(L'o') && *installed < *packaged) || (has(L'e') && *installed <= *packaged) ||
         (has(L'd') && *installed != *packaged);
}

// REINSTALLMODE for a value of an installed component: m the machine's
// (HKLM, HKCR, HKU, and per-machine HKLM), u the user's (HKCU).
bool Session::ReinstallsValue(int root) const {
  const std::wstring mode = ToLower(Prop(L"REINSTALLMODE").empty() ? L"omus" : Prop(L"REINSTALLMODE"));
  return mode.find(root == 1 ? L'u' : L'm') != std::wstring::npos;
}

RemovedProduct Session::PlanRemoval(const std::wstring& productCode,
                                    const std::set<std::wstring>& keptComponents,
                                    const std::set<std::wstring>& removedComponents) {
  RemovedProduct removal;
  removal.productCode = productCode;
  removal.localPackage = InstallPropertyValue(productCode, L"LocalPackage").value_or(L"");
  const std::wstring packagePath = productCode == productCode_ ? packagePath_ : ProductPackage(productCode);
  if (packagePath.empty()) throw InstallStop(ERROR_INSTALL_SOURCE_ABSENT);
  const auto pkg = productCode == productCode_ ? pkg_ : OpenPackage(packagePath, msg_);
  removal.upgradeCode = ToUpper(pkg->Property(L"UpgradeCode"));
  std::set<std::wstring> keptGuids;
  for (const ComponentRow& c : pkg_->components)
    if (keptComponents.count(c.id)) keptGuids.insert(c.guid);
  // The registrations of the components are read at once, in one registry
  // transaction, when one is not known yet.
  registry::Transaction([&] {
    std::optional<ComponentRegistrations> registrations;
    for (const ComponentRow& c : pkg->components) {
      if (productCode == productCode_ && !removedComponents.count(c.id)) continue;
      // This product's components were read when its folders were.
      const auto known =
          productCode == productCode_ ? installedClients_.find(c.guid) : installedClients_.end();
      if (known == installedClients_.end() && !registrations) registrations.emplace();
      const auto& clients = known != installedClients_.end() ? known->second : registrations->Clients(c.guid);
      const auto own = clients.find(productCode);
      if (own == clients.end()) continue;
      // Shared with another product, or kept by the new package: stays.
      if (clients.size() > 1 || keptGuids.count(c.guid)) continue;
      std::wstring keyPathFolder = KeyPathFolder(own->second);
      if (keyPathFolder.empty() && dirs_.count(c.directory)) keyPathFolder = dirs_.at(c.directory);
      if (keyPathFolder.empty()) continue;
      for (const FileRow* f : pkg->FilesOf(c.id)) removal.files.push_back(WithSlash(keyPathFolder) + f->name);
      // Components share folders: each is looked at once.
      if (std::find(removal.folders.begin(), removal.folders.end(), keyPathFolder) == removal.folders.end())
        removal.folders.push_back(keyPathFolder);
      for (const RegistryRow& r : pkg->registry)
        if (r.component == c.id && r.hasName)
          removal.values.push_back({r.root, static_cast<bool>(c.attributes & kComponent64Bit), Format(r.key),
                                    Format(r.name), L""});
    }
  });
  return removal;
}

void Session::Plan() {
  if (planned_) return;
  CostFinalize();
  planned_ = true;
  const bool reinstall = EqualsNoCase(Prop(L"REINSTALL"), L"ALL");
  for (const FileRow& f : pkg_->files) {
    if (!components_.count(f.component)) continue;
    const ComponentRow* c = pkg_->FindComponent(f.component);
    if (!c) continue;
    if (componentsBefore_.count(f.component) &&
        (!reinstall || !ReinstallsFile(f, dirs_[c->directory] + f.name)))
      continue;
    installFiles_.push_back({f.id, f.name, dirs_[c->directory], f.size});
  }
  for (const RegistryRow& r : pkg_->registry) {
    if (!components_.count(r.component) || !r.hasName) continue;
    if (componentsBefore_.count(r.component) && !ReinstallsValue(r.root)) continue;
    if (const ComponentRow* c = pkg_->FindComponent(r.component))
      writeValues_.push_back({r.root, static_cast<bool>(c->attributes & kComponent64Bit), Format(r.key),
                              Format(r.name), Format(r.value)});
  }
  if (installed_) {
    std::set<std::wstring> removed;
    for (const auto& c : componentsBefore_)
      if (!components_.count(c)) removed.insert(c);
    ownRemoval_ = PlanRemoval(productCode_, {}, removed);
  }
  if (!uninstall_) {
    for (const UpgradeRow& row : pkg_->upgrades) {
      if (row.attributes & kUpgradeOnlyDetect) continue;
      const std::wstring list = Prop(row.actionProperty);
      for (size_t start = 0; start < list.size();) {
        const size_t semi = list.find(L';', start);
        const std::wstring product =
            list.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
        if (!product.empty() && IsRegistered(product)) upgradeTargets_.push_back(product);
        if (semi == std::wstring::npos) break;
        start = semi + 1;
      }
    }
  }
  executionTotal_ = kRegistrationTicks;
  for (const auto& f : installFiles_) executionTotal_ += f.size;
  executionTotal_ += writeValues_.size() * kTicksPerItem;
  executionTotal_ += (ownRemoval_.files.size() + ownRemoval_.values.size()) * kTicksPerItem;
}

// The products that RemoveExistingProducts removes. `keepShared`: the components
// that this product installs too stay, with their files; otherwise each
// product goes whole, as when it is removed before this one is installed.
std::vector<RemovedProduct> Session::PlanUpgrades(bool keepShared) {
  std::vector<RemovedProduct> removals;
  for (const std::wstring& product : upgradeTargets_) {
    if (!IsRegistered(product)) continue;
    RemovedProduct removal = PlanRemoval(product, keepShared ? components_ : std::set<std::wstring>{}, {});
    if (keepShared)
      std::erase_if(removal.files, [&](const std::wstring& file) {
        return std::any_of(installFiles_.begin(), installFiles_.end(),
                           [&](const FileOp& op) { return winpath::Equal(op.folder + op.name, file); });
      });
    removals.push_back(std::move(removal));
  }
  return removals;
}

// A phase of `ticks` planned units, announced and reported in at most
// kMaxPhaseTicks ticks.
void Session::StartPhase(std::uint64_t ticks) {
  phaseTotal_ = ticks;
  phaseDone_ = 0;
  bytesPerTick_ = std::max<std::uint64_t>(1, (ticks + kMaxPhaseTicks - 1) / kMaxPhaseTicks);
  executing_ = true;
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(ticks / bytesPerTick_) + L" 3: 0 4: 0 ");
}

void Session::Report(std::uint64_t ticks) {
  if (!executing_ || ticks == 0) return;
  const std::uint64_t before = phaseDone_ / bytesPerTick_;
  phaseDone_ = std::min(phaseTotal_, phaseDone_ + ticks);
  const std::uint64_t sent = phaseDone_ / bytesPerTick_ - before;
  if (sent > 0 && msg_.Takes(INSTALLMESSAGE_PROGRESS))
    msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(sent) + L" 3: 0 ");
}

void Session::CheckWritable(const std::wstring& file) {
  while (files::IsWriteDenied(file)) {
    const int answer =
        msg_.Error(kRetryCancel | kIconError, L"Error 1310. Error writing to file: " + file +
                                                  L". Verify that you have access to that directory.");
    if (answer != kIdRetry) throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

void Session::OutOfDiskSpace(const std::wstring& root, std::uint64_t required, std::uint64_t available) {
  msg_.Send(INSTALLMESSAGE_OUTOFDISKSPACE, L"Out of disk space -- Volume: '" + root + L"'; required space: " +
                                               std::to_wstring(required / 1024) + L" KB; available space: " +
                                               std::to_wstring(available / 1024) + L" KB");
  msg_.Log(INSTALLLOGMODE_ERROR, L"Error 1309. There is not enough disk space on " + root + L".");
  throw InstallStop(ERROR_INSTALL_FAILURE);
}

void Session::InstallValidate() {
  Plan();
  std::map<wchar_t, std::uint64_t> needed;
  for (const auto& f : installFiles_) needed[winpath::DriveLetter(f.folder)] += f.size;
  for (const auto& [drive, bytes] : needed) {
    const std::wstring root = std::wstring(1, drive) + L":\\";
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) continue;
    if (available.QuadPart < bytes) OutOfDiskSpace(root, bytes, available.QuadPart);
  }
  const auto remaining = static_cast<std::uint64_t>(pkg_->executeSequence.size());
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(remaining) + L" 3: 0 4: 1 ");
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(remaining) + L" 3: 0 ");
}

// Whether RemoveExistingProducts comes between InstallInitialize and
// InstallFinalize, so that its removal counts in the execution phase.
bool Session::ExecutionPhaseRemovesUpgrades() const {
  bool inside = false;
  for (const ActionRow& action : pkg_->executeSequence) {
    if (action.action == L"InstallInitialize") inside = true;
    if (action.action == L"InstallFinalize") return false;
    if (inside && action.action == L"RemoveExistingProducts") return !upgradesRemoved_;
  }
  return false;
}

void Session::InstallInitialize() {
  if (executing_) return;
  Plan();
  std::uint64_t ticks = executionTotal_;
  if (ExecutionPhaseRemovesUpgrades())
    for (const RemovedProduct& r : PlanUpgrades(false))
      ticks += (r.files.size() + r.values.size()) * kTicksPerItem;
  StartPhase(ticks);
}

bool Session::HeldOpen(const std::wstring& path) const {
  return files::HeldAgainstWriting(std::vector<std::wstring>{path}).front();
}

void Session::RefuseFolder(const fs::path& folder, const std::wstring& why) {
  const std::wstring path = Machine::Current().WindowsPath(folder);
  msg_.Log(INSTALLLOGMODE_VERBOSE,
           L"MSI (s): " + path + L" " + why + L": the install writes nothing through it.");
  msg_.Error(kOk | kIconError, L"Error 1310. Error writing to file: " + path +
                                   L". Verify that you have access to that directory.");
}

// What the run's removals and undo met in place of a folder: they went on without it.
void Session::LogLinksMet() {
  for (const fs::path& link : folders_.LinksMet())
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): " + Machine::Current().WindowsPath(link) +
                                         L" is a link or a file, not a folder: nothing below it is changed.");
}

// Where the sequence puts the action decides how the products it upgrades go.
// Before this product's files and registry changes (also before
// InstallInitialize) each goes whole first; after them, only what this product
// does not install too; both are undone with this product's own changes. After
// InstallFinalize, with this product committed, they go in a run of their own
// that a failure undoes alone.
void Session::RemoveExistingProducts() {
  if (upgradesRemoved_) return;
  if (!planned_) Plan();
  upgradesRemoved_ = true;
  if (committed_) {
    RemoveExistingProductsAfterCommit();
    return;
  }
  const bool scriptStarted = filesRemoved_ || filesInstalled_ || !actionsReported_.empty();
  upgraded_ = PlanUpgrades(scriptStarted);
  RemoveProductFiles(upgraded_, *changes_);
}

void Session::RemoveProductFiles(const std::vector<RemovedProduct>& products, FileChanges& changes) {
  for (const RemovedProduct& product : products) {
    msg_.Notify(INSTALLMESSAGE_ACTIONDATA, L"Product: " + product.productCode);
    const RemovedFiles paths = RemovalsAhead(product, changes);
    for (size_t i = 0; i < product.files.size(); ++i) {
      if (paths.held[i]) {
        delayedMoves_.emplace_back(product.files[i], L"");
      } else {
        changes.Remove(paths.hosts[i]);
      }
      Report(kTicksPerItem);
    }
    for (const fs::path& folder : paths.folders) changes.RemoveEmptyFolders(folder, paths.stop);
    Report(product.values.size() * kTicksPerItem);
  }
}

void Session::RemoveExistingProductsAfterCommit() {
  const std::vector<RemovedProduct> removals = PlanUpgrades(true);
  if (removals.empty()) return;
  std::uint64_t ticks = kRegistrationTicks;
  for (const RemovedProduct& r : removals) ticks += (r.files.size() + r.values.size()) * kTicksPerItem;
  afterCommitChanges_ = NewChanges();
  delayedMoves_.clear();
  StartPhase(ticks);
  RemoveProductFiles(removals, *afterCommitChanges_);
  Report(kRegistrationTicks);
  EndAtTrappedStep();
  registry::Transaction([&] {
    for (const RemovedProduct& u : removals) {
      for (const RegistryOp& op : u.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
      RemoveProductRegistration(u.productCode, u.upgradeCode);
    }
    RecordDelayedMoves();
    ClearInstallInProgress();
  });
  afterCommitChanges_->Commit();
  for (const RemovedProduct& u : removals) DeleteCachedPackage(u.localPackage);
  if (!delayedMoves_.empty()) result_ = ERROR_SUCCESS_REBOOT_REQUIRED;
}

// Journals the files of a removal that are not held open, and its folders, together ahead of it. Each file's
// and each folder's path is resolved once, before anything moves, the folder of the files of one folder once
// for them; the open handles are read once for all the files.
RemovedFiles Session::RemovalsAhead(const RemovedProduct& removal, FileChanges& changes) {
  RemovedFiles paths;
  paths.hosts = files::ResolveHostPaths(removal.files);
  paths.held = files::HeldAgainstWriting(paths.hosts);
  std::vector<fs::path> removed;
  const bool someHeld = std::ranges::find(paths.held, true) != paths.held.end();
  for (size_t i = 0; someHeld && i < paths.hosts.size(); ++i)
    if (!paths.held[i]) removed.push_back(paths.hosts[i]);
  for (const std::wstring& folder : removal.folders) paths.folders.push_back(files::ResolveHostPath(folder));
  paths.stop = files::ResolveHostPath(L"C:\\");
  changes.RemovalsAhead(someHeld ? removed : paths.hosts, paths.folders, paths.stop);
  return paths;
}

void Session::RemoveFiles() {
  if (filesRemoved_) return;
  filesRemoved_ = true;
  const RemovedFiles paths = RemovalsAhead(ownRemoval_, *changes_);
  for (size_t i = 0; i < ownRemoval_.files.size(); ++i) {
    const std::wstring& file = ownRemoval_.files[i];
    if (msg_.Takes(INSTALLMESSAGE_ACTIONDATA))
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                  L"File: " + winpath::FileName(file) + L", Directory: " + WithSlash(winpath::Parent(file)));
    if (paths.held[i])
      delayedMoves_.emplace_back(file, L"");
    else
      changes_->Remove(paths.hosts[i]);
    Report(kTicksPerItem);
  }
  for (const fs::path& folder : paths.folders) changes_->RemoveEmptyFolders(folder, paths.stop);
}

void Session::InstallFiles() {
  if (filesInstalled_ || installFiles_.empty()) {
    filesInstalled_ = true;
    return;
  }
  filesInstalled_ = true;
  const fs::path staging = RollbackFolder() / ToUtf8(L"x" + RandomName());
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{staging};
  // A file with nothing in its place is written there straight from the cabinet; one that replaces
  // a file is staged first and put in place below, the old one kept for the rollback.
  TargetFolders targets(folders_);
  std::vector<TargetFolders::Target> places;
  std::vector<bool> straight;  // by file: written to its place
  // By file id: where the extraction writes the file, the drive of its place, whether that is its place, and
  // whether the extraction has reached it.
  struct Destination {
    fs::path host;
    wchar_t drive = 0;
    bool direct = false;
    bool extracted = false;
    FilePlace place{};  // the host path's folder, held once it is made
  };
  std::unordered_map<std::wstring, Destination> destinations;
  bool stages = false;  // a file is staged: the staging folder is made
  places.reserve(installFiles_.size());
  destinations.reserve(installFiles_.size());
  for (const FileOp& f : installFiles_) {
    CheckWritable(f.folder + f.name);
    places.push_back(targets.Locate(f.folder, f.name));
    const auto [slot, first] = destinations.try_emplace(f.fileId);
    straight.push_back(!places.back().exists && first);
    if (first) {
      slot->second = {straight.back() ? places.back().host : staging / ToUtf8(f.fileId),
                      winpath::DriveLetter(f.folder), straight.back()};
      stages = stages || !straight.back();
    }
  }
  // The folders to create and the files written straight to their places are journalled together, ahead
  // of the extraction, and with them the cached copy of the package, made while the files are extracted.
  std::vector<fs::path> folders = targets.Hosts();
  std::vector<fs::path> added;
  for (size_t i = 0; i < places.size(); ++i)
    if (straight[i]) added.push_back(places[i].host);
  const bool copiesPackage = !uninstall_ && CopiesPackage();
  if (copiesPackage) {
    added.push_back(files::ResolveHostPath(LocalPackage()));
    folders.push_back(added.back().parent_path());
    added.push_back(files::ResolveHostPath(TablesPath(LocalPackage())));
  }
  changes_->AddedAhead(folders, added);
  for (const fs::path& folder : targets.Hosts()) changes_->CreateFolders(folder);
  if (stages) folders_.Make(staging);
  for (auto& [id, file] : destinations)
    file.place = {folders_.Find(file.host.parent_path()), file.host.filename().string()};
  if (copiesPackage) StartPackageCopy();
  // The free space of a drive is measured once a pass, at its first file, and counted down by what the
  // pass writes to it.
  std::map<wchar_t, std::optional<std::uint64_t>> space;
  std::uint64_t given = 0;  // the files given their places so far
  const auto destination = [&](const std::wstring& id, std::uint64_t size) -> const FilePlace* {
    const auto found = destinations.find(id);
    if (found == destinations.end()) return nullptr;
    Destination& file = found->second;
    // Staged files are written to the drive of their places too.
    auto left = space.find(file.drive);
    if (left == space.end())
      left = space.emplace(file.drive, AvailableBytes(std::wstring(1, file.drive) + L":\\")).first;
    if (left->second) {
      if (*left->second < size) OutOfDiskSpace(std::wstring(1, file.drive) + L":\\", size, *left->second);
      *left->second -= size;
    }
    if (!file.extracted && file.direct) changes_->Added(file.host);
    file.extracted = true;
    files::InstallerWritesFile(++given);
    return &file.place;
  };
  for (bool retry = false;; retry = true) {
    space.clear();
    try {
      pkg_->ExtractFiles(destination, retry);
      break;
    } catch (const PackageLimitError&) {
      throw;
    } catch (const PackageError& e) {
      const int answer =
          msg_.Error(kRetryCancel | kIconError,
                     L"Error 1335. The cabinet file '" + (pkg_->cabinets.empty() ? L"" : pkg_->cabinets[0]) +
                         L"' required for this installation is corrupt and cannot be used. This "
                         L"could indicate a network error, an error reading from the CD-ROM, or a "
                         L"problem with this package.");
      if (answer != kIdRetry) throw InstallStop(ERROR_INSTALL_FAILURE);
    }
  }
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 0 3: 0 ");
  for (size_t i = 0; i < installFiles_.size(); ++i) {
    const FileOp& f = installFiles_[i];
    msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                L"File: " + f.name + L", Directory: " + f.folder + L", Size: " + std::to_wstring(f.size));
    if (!destinations.at(f.fileId).extracted)
      throw PackageError(1335, "file " + ToUtf8(f.fileId) + " is not in the cabinet");
    MarkProgram(f.name, destinations.at(f.fileId).place);
    if (!straight[i]) {
      const fs::path source = staging / ToUtf8(f.fileId);
      const std::wstring target = f.folder + f.name;
      if (HeldOpen(target)) {
        // A removal that waits for the restart gives way to the replacement.
        std::erase_if(delayedMoves_, [&](const auto& move) {
          return move.second.empty() && winpath::Equal(move.first, target);
        });
        const std::wstring pending = f.folder + L"~" + RandomName() + L".tmp";
        changes_->Place(source, files::ResolveHostPath(pending));
        delayedMoves_.emplace_back(pending, target);
      } else {
        changes_->Place(source, places[i].host);
      }
    }
    Report(f.size);
  }
  // A folder swapped while the files were written took them with it: the product is not where it is recorded.
  if (const std::optional<fs::path> moved = folders_.Moved()) {
    RefuseFolder(*moved, L"no longer stands where the install opened it");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

void Session::RegistryActions(bool write) {
  if (!actionsReported_.insert(write ? L"write" : L"remove").second) return;
  if (write) {
    for (const RegistryOp& op : writeValues_) {
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                  L"Key: " + op.key + L", Name: " + op.name + L", Value: " + op.data);
      Report(kTicksPerItem);
    }
  } else {
    for (const RegistryOp& op : ownRemoval_.values) {
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA, L"Key: " + op.key + L", Name: " + op.name);
      Report(kTicksPerItem);
    }
  }
}

void Session::InstallFinalize() {
  if (actionsReported_.count(L"finalized")) return;
  actionsReported_.insert(L"finalized");
  RemoveFiles();
  InstallFiles();
  RegistryActions(true);
  RegistryActions(false);

  ProductRecord record;
  const bool keepProduct = !uninstall_;
  if (keepProduct) {
    record.productCode = productCode_;
    record.upgradeCode = ToUpper(Prop(L"UpgradeCode"));
    record.packageCode = pkg_->packageCode;
    record.name = Prop(L"ProductName");
    record.version = Prop(L"ProductVersion");
    record.publisher = Prop(L"Manufacturer");
    record.language = Prop(L"ProductLanguage");
    record.installLocation = Prop(L"ARPINSTALLLOCATION");
    record.installSource = WithSlash(winpath::Parent(packagePath_));
    record.packageName = winpath::FileName(packagePath_);
    record.is64Bit = pkg_->is64Bit;
    record.systemComponent = !Prop(L"ARPSYSTEMCOMPONENT").empty();
    for (const FeatureRow& f : pkg_->features) {
      ProductRecord::Feature feature{f.id, f.parent, featureLocal_[f.id], L""};
      for (const auto& [fid, cid] : pkg_->featureComponents)
        if (fid == f.id)
          if (const ComponentRow* c = pkg_->FindComponent(cid)) feature.components += PackGuid(c->guid);
      record.features.push_back(std::move(feature));
    }
    for (const ComponentRow& c : pkg_->components)
      if (components_.count(c.id) && !c.guid.empty()) record.components[c.guid] = KeyPath(c);
    record.localPackage = LocalPackage();
    if (CopiesPackage()) {
      if (!packageCopy_.valid()) StartPackageCopy();
      packageCopy_.get();
      KeepTables();
    }
  }
  std::vector<std::wstring> obsoletePackages;
  for (const auto& u : upgraded_) obsoletePackages.push_back(u.localPackage);
  if (uninstall_) obsoletePackages.push_back(ownRemoval_.localPackage);
  if (keepProduct) obsoletePackages.push_back(lostPackage_);

  Report(phaseTotal_ - phaseDone_);  // the registration, and what the plan counted but did not run
  // Nothing sends messages from here on: the registry is held by the transaction, and once it is
  // committed the install can no longer be cancelled.
  EndAtTrappedStep();
  registry::Transaction([&] {
    for (const RemovedProduct& u : upgraded_) {
      for (const RegistryOp& op : u.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
      RemoveProductRegistration(u.productCode, u.upgradeCode);
    }
    for (const RegistryOp& op : ownRemoval_.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
    if (uninstall_) {
      RemoveProductRegistration(productCode_, ToUpper(Prop(L"UpgradeCode")), &installedClients_);
    } else {
      if (installed_)
        RemoveProductRegistration(productCode_, ToUpper(Prop(L"UpgradeCode")), &installedClients_);
      for (const RegistryOp& op : writeValues_) WriteTableValue(op.root, op.view64, op.key, op.name, op.data);
      WriteProductRegistration(record);
    }
    RecordDelayedMoves();
    ClearInstallInProgress();
  });
  committed_ = true;
  changes_->Commit();
  for (const std::wstring& cached : obsoletePackages) DeleteCachedPackage(cached);
  if (!delayedMoves_.empty()) result_ = ERROR_SUCCESS_REBOOT_REQUIRED;
}

// Inside the registry transaction.
void Session::RecordDelayedMoves() {
  for (const auto& [source, target] : delayedMoves_) {
    const BOOL done = target.empty() ? MoveFileExW(source.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                                     : MoveFileExW(source.c_str(), target.c_str(),
                                                   MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING);
    if (!done) throw RegistryWriteError("cannot record a replacement at restart");
  }
}

// Changes kept in a folder of their own, the install recorded as in progress
// before the first.
std::unique_ptr<FileChanges> Session::NewChanges() {
  return std::make_unique<FileChanges>(
      RollbackFolder() / ToUtf8(RandomName()),
      [this](const fs::path& folder) { RecordInstallInProgress(Prop(L"ProductName"), folder); }, folders_);
}

// The cached copy of the package that the product keeps: the one it has, else a new one in the installer's
// folder, which this run makes. Decided once.
const std::wstring& Session::LocalPackage() {
  if (!localPackage_) {
    const std::wstring existing =
        installed_ ? InstallPropertyValue(productCode_, L"LocalPackage").value_or(L"") : L"";
    copiesPackage_ = existing.empty() || GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES;
    localPackage_ =
        copiesPackage_ ? std::wstring(kInstallerFolder) + L"\\" + RandomName() + L".msi" : existing;
    if (copiesPackage_) lostPackage_ = existing;
  }
  return *localPackage_;
}

// Copies the package file that was opened and read to its new cached place on a thread of its own, the copy
// journalled first.
void Session::StartPackageCopy() {
  const fs::path cached = files::ResolveHostPath(LocalPackage());
  changes_->CreateFolders(cached.parent_path());
  changes_->Added(cached);
  changes_->Added(files::ResolveHostPath(TablesPath(LocalPackage())));
  packageCopy_ = std::async(std::launch::async, [package = pkg_, cached] { package->CopyTo(cached); });
}

// Keeps the package's tables beside its new cached copy, which is complete. Without them a later run opens
// the copy: a failure is logged and the install goes on.
void Session::KeepTables() {
  const std::wstring tables = TablesPath(LocalPackage());
  try {
    WriteTables(*pkg_, files::ResolveHostPath(LocalPackage()), files::ResolveHostPath(tables));
  } catch (const std::exception& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE,
             L"MSI (s): The tables are not kept in " + tables + L": " + FromUtf8(e.what()));
  }
}

// Undoes the changes not committed yet: this product's, or after its commit
// those of the removal of the products it upgrades.
void Session::Rollback() {
  // A copy still being made would be written after its removal.
  if (packageCopy_.valid()) packageCopy_.wait();
  FileChanges* changes = committed_ ? afterCommitChanges_.get() : changes_.get();
  if (!changes) return;
  const size_t steps = changes->Count();
  if (executing_) msg_.Send(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(steps) + L" 3: 1 4: 0 ");
  changes->Undo([&] {
    if (executing_) msg_.Send(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 3: 0 ");
  });
  if (changes->Started()) registry::Transaction([] { ClearInstallInProgress(); });
}

}  // namespace

std::optional<std::map<std::wstring, std::wstring>> ParseCommandLine(const std::wstring& text) {
  std::map<std::wstring, std::wstring> properties;
  size_t i = 0;
  while (true) {
    while (i < text.size() && std::iswspace(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t eq = text.find(L'=', i);
    if (eq == std::wstring::npos || eq == i) return std::nullopt;
    const std::wstring name = text.substr(i, eq - i);
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return std::iswspace(c) || c == L'"'; }))
      return std::nullopt;
    i = eq + 1;
    std::wstring value;
    if (i < text.size() && text[i] == L'"') {
      ++i;
      while (true) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == L'"') {
          if (i + 1 < text.size() && text[i + 1] == L'"') {
            value += L'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      if (i < text.size() && !std::iswspace(text[i])) return std::nullopt;
    } else {
      while (i < text.size() && !std::iswspace(text[i])) value += text[i++];
    }
    properties[name] = value;
  }
  return properties;
}

UINT RunInstall(const std::wstring& packagePath, const std::map<std::wstring, std::wstring>& properties) {
  Messenger messenger;
  UINT result = ERROR_SUCCESS;
  {
    ExecuteMutex mutex;
    if (!mutex.Owned()) {
      messenger.Log(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE,
                    L"Error 1618. Another installation is already in progress.");
      return ERROR_INSTALL_ALREADY_RUNNING;
    }
    if (!ServiceRuns()) {
      messenger.Log(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE,
                    L"Error 1601. The Windows Installer Service could not be accessed.");
      return ERROR_INSTALL_SERVICE_FAILURE;
    }
    try {
      UndoInterruptedInstall(messenger);
      result = Session(messenger, packagePath, properties).Run();
    } catch (const PackageError& e) {
      messenger.Log(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE,
                    L"Error " + std::to_wstring(e.code) + L". " + FromUtf8(e.what()));
      result = e.code;
    } catch (const MachineError& e) {
      result = ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
  }
  if (messenger.HandlerException()) std::rethrow_exception(messenger.HandlerException());
  return result;
}

void FinishInterruptedInstall() {
  Messenger messenger;
  ExecuteMutex mutex;
  if (!mutex.Owned() || !ServiceRuns()) return;
  try {
    UndoInterruptedInstall(messenger);
  } catch (const MachineError& e) {
    // The record stays: the next install call tries again.
    messenger.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): " + FromUtf8(e.what()));
  }
}

}  // namespace winsim::msi

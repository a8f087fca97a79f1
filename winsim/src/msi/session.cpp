// The install engine: runs a package's InstallExecuteSequence, with its properties and its progress.
#include "session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "condition.h"
#include "install_folders.h"
#include "install_session.h"
#include "installer_registration.h"
#include "interrupted_install.h"
#include "package_names.h"
#include "ui.h"

namespace winsim::msi {

namespace {

namespace fs = std::filesystem;

// Progress fields are 32-bit on Windows: a phase never announces more ticks
// than this (larger installs count several bytes a tick), which leaves room
// for the other phases within INT_MAX.
constexpr std::uint64_t kMaxPhaseTicks = 0x20000000;
// Bits in the attributes of an Upgrade row. When one is set, a product at exactly that bound is in
// range; when it is clear, it is not.
constexpr int kUpgradeMinInclusive = 0x100;
constexpr int kUpgradeMaxInclusive = 0x200;

// Versions compared on their first three fields, as Windows Installer does.
std::array<unsigned long, 3> VersionFields(const std::wstring& version) {
  std::array<unsigned long, 3> fields{};
  size_t start = 0;
  for (auto& field : fields) {
    if (start >= version.size()) break;
    const size_t dot = version.find(L'.', start);
    // Without a further dot, the count wraps to a very large number and substr stops at the end of
    // the string.
    field = std::wcstoul(version.substr(start, dot - start).c_str(), nullptr, 10);
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  return fields;
}

// The internal user interface level, as the UILevel property gives it (2
// none to 5 full); the default level is the full one.
std::wstring UiLevelProperty() {
  // The low three bits hold the level and the bits above them are flags: 0x43 gives 3. Levels 0
  // and 1 name no concrete interface, so they come out as full.
  const int level = CurrentUiSettings().level & 0x7;
  return std::to_wstring(level >= INSTALLUILEVEL_NONE && level <= INSTALLUILEVEL_FULL ? level
                                                                                      : INSTALLUILEVEL_FULL);
}

// The machine-wide install mutex, held for the whole run.
class ExecuteMutex {
 public:
  // The mutex is created unowned and then tried with no wait, so a second install learns at once
  // that it must give up. The Global prefix makes the name count across all logon sessions.
  ExecuteMutex() : handle_(CreateMutexW(nullptr, FALSE, L"Global\\_MSIExecute")) {
    if (handle_) {
      const DWORD wait = WaitForSingleObject(handle_, 0);
      // An abandoned mutex means that its last holder ended without releasing it. The wait still
      // grants ownership, so an install that died does not block later ones.
      owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~ExecuteMutex() {
    // Only the owning thread can release a mutex, so this object has to be destroyed on the thread
    // that made it.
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
    // Goes by the last status read: a failed start leaves it at stopped, and a failed query leaves
    // it zeroed, so both count as not running.
    runs = status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return runs;
}

}  // namespace

// Up to eight lower-case hexadecimal digits, from a generator seeded once per process. Nothing
// here checks that the name is unused.
std::wstring RandomName() {
  static std::mt19937 generator{std::random_device{}()};
  wchar_t text[16];
  std::swprintf(text, 16, L"%x", static_cast<unsigned>(generator()));
  return text;
}

// Fills the properties in layers, where a later one overwrites an earlier one: the package's own,
// the machine's, the command line's, and last those that describe this run.
void Session::SetUpProperties() {
  const Machine& machine = Machine::Current();
  props_ = pkg_->properties;
  // On a 64-bit machine the plain folder properties name the 32-bit folders, and the properties
  // with 64 in their names hold the native ones.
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
  // These are set only on a 64-bit machine, so a package's conditions can tell the platforms apart
  // by testing VersionNT64.
  if (x64) {
    props_[L"ProgramFiles64Folder"] = L"C:\\Program Files\\";
    props_[L"CommonFiles64Folder"] = L"C:\\Program Files\\Common Files\\";
    props_[L"System64Folder"] = L"C:\\Windows\\System32\\";
    props_[L"VersionNT64"] = L"603";
    props_[L"Msix64"] = L"603";
  }
  if (machine.IsAdmin()) props_[L"Privileged"] = props_[L"AdminUser"] = L"1";
  // A property given on the command line replaces the machine's value, folders included.
  for (const auto& [name, value] : commandLine_) props_[name] = value;
  // Set after the command line, so that a caller cannot redirect where the package is said to be.
  props_[L"OriginalDatabase"] = packagePath_;
  props_[L"SourceDir"] = WithSlash(winpath::Parent(packagePath_));
  if (installed_) props_[L"Installed"] = L"1";
  // REMOVE=ALL makes this an uninstall only when the product is registered.
  uninstall_ = installed_ && EqualsNoCase(Prop(L"REMOVE"), L"ALL");
}

// Expands bracketed references in one pass from left to right; inserted values are not expanded
// again. A bracket that is not closed is copied as it stands, with the rest of the text.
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
    // An escaped character: "[\[]" gives a plain "[".
    if (inner.size() == 2 && inner[0] == L'\\') {
      out += inner[1];
    } else if (!inner.empty() && (inner[0] == L'#' || inner[0] == L'!')) {
      // A file key becomes the file's full path. When the file, its component or the component's
      // folder is not known, the reference disappears from the text.
      if (const FileRow* f = pkg_->FindFile(inner.substr(1)))
        if (const ComponentRow* c = pkg_->FindComponent(f->component); c && dirs_.count(c->directory))
          out += dirs_.at(c->directory) + f->name;
    } else if (!inner.empty() && inner != L"~") {
      out += Prop(inner);
    } else {
      // "[~]" has to survive, because WriteTableValue splits multi-strings at that mark.
      out += L"[" + inner + L"]";
    }
    i = close + 1;
  }
  return out;
}

// A condition that cannot be evaluated stops the install instead of counting as false, which would
// silently skip an action.
bool Session::Condition(const std::wstring& condition) const {
  try {
    return EvaluateCondition(condition, [this](const std::wstring& name) { return Prop(name); });
  } catch (const ConditionError& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Note: bad condition \"" + condition + L"\"");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

// Opens and checks the package, then runs its actions in sequence and settles on a result. The
// early returns come before INSTALLMESSAGE_INITIALIZE, so those callers see neither it nor
// TERMINATE. Errors in opening the package pass through to RunInstall, since the handlers below
// cover only the sequence.
UINT Session::Run() {
  pkg_ = OpenPackage(packagePath_, msg_);
  CheckPackageNames(*pkg_);
  if (pkg_->is64Bit && !Machine::Current().Is64Bit()) return ERROR_INSTALL_PLATFORM_UNSUPPORTED;
  // Upper case, because the code is later compared exactly with the codes of other products.
  productCode_ = ToUpper(pkg_->Property(L"ProductCode"));
  installed_ = IsRegistered(productCode_);
  if (installed_) {
    const std::wstring registeredPackage = AdvertisedValue(productCode_, L"PackageCode").value_or(L"");
    // The same product code registered from a different package is refused: this package's tables
    // need not describe what is on the machine.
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
    // Covers a sequence that had no action to make the plan. InstallFinalize then runs whether or
    // not the sequence has run it already, so it has to tolerate a second call.
    if (!planned_) Plan();
    InstallFinalize();
  } catch (const InstallStop& stop) {
    // The stop carries its own result, and that code alone decides below whether to roll back.
    result_ = stop.code;
  } catch (const FolderLinkError& e) {
    RefuseFolder(e.folder, L"is a link or a file, not a folder");
    result_ = ERROR_INSTALL_FAILURE;
  } catch (const PackageError& e) {
    msg_.Log(INSTALLLOGMODE_ERROR, L"Error " + std::to_wstring(e.code) + L". " + FromUtf8(e.what()));
    // Once the sequence has begun, a package error is logged with its own code but returned as the
    // general failure. One thrown while opening the package keeps its code in RunInstall.
    result_ = ERROR_INSTALL_FAILURE;
  } catch (const std::exception& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): " + FromUtf8(e.what()));
    result_ = ERROR_INSTALL_FAILURE;
  }
  // A required reboot counts as success, so its changes are kept.
  if (result_ != ERROR_SUCCESS && result_ != ERROR_SUCCESS_REBOOT_REQUIRED)
    Rollback();
  else if (!uninstall_)
    // An install writes a product's registration in one large commit: its pages are copied into the registry
    // file here, at its end, rather than by whichever short run after it (a removal, a change of features)
    // fills the log with its own commit.
    registry::Checkpoint();
  LogLinksMet();
  changes_.reset();
  afterCommitChanges_.reset();
  std::error_code ec;
  // The error code overload keeps a missing or non-empty folder from throwing here.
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

// Runs one action between its start and end messages. If the action throws, neither the delay nor
// the end message follows, and the handlers in Run take over.
void Session::RunAction(const ActionRow& action) {
  const std::wstring& name = action.action;
  // A custom action fails the whole install rather than being skipped, since later steps may
  // depend on its work. Return value 3 in the log stands for failure, 1 for success.
  if (std::find(pkg_->customActions.begin(), pkg_->customActions.end(), name) != pkg_->customActions.end()) {
    msg_.Notify(INSTALLMESSAGE_ACTIONSTART, L"Action " + TimeText() + L": " + name + L".");
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Custom actions are not supported: " + name);
    msg_.Send(INSTALLMESSAGE_INFO, L"Action ended " + TimeText() + L": " + name + L". Return value 3.");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
  msg_.Notify(INSTALLMESSAGE_ACTIONSTART, L"Action " + TimeText() + L": " + name + L".");
  msg_.Send(INSTALLMESSAGE_INFO, L"Action start " + TimeText() + L": " + name + L".");
  // A standard action that is not in this list does nothing, but is still logged as started and
  // ended.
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
    // A sequence may come here without InstallInitialize, which otherwise makes the plan.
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
  // Seven digits are enough to pass the cap and keep strtoul far from overflow: "4000" waits four
  // seconds, and "12345678" is cut to 1234567 and then capped at 600000, ten minutes.
  const unsigned long delay = std::min(kMaxDelay, std::strtoul(setting->substr(0, 7).c_str(), nullptr, 10));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
  while (std::chrono::steady_clock::now() < end) {
    // A progress message of zero ticks leaves the bar where it is but still reaches the handler.
    msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 0 3: 0 ");
    // Sleeps 50 milliseconds or whatever is left, so the delay does not overrun by a whole step.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(50), end - std::chrono::steady_clock::now()));
  }
}

// Lists installed products that share an upgrade code and fall in a row's version range in the
// property the row names. An empty bound leaves that side open. With a minimum of 1.0.0 and the
// inclusive bit clear, 1.0.0 is passed over and 1.0.1 is listed.
void Session::FindRelatedProducts() {
  for (const UpgradeRow& row : pkg_->upgrades) {
    if (row.actionProperty.empty()) continue;
    for (const std::wstring& product : RelatedProducts(row.upgradeCode)) {
      // A product is not an upgrade of itself, so a repair or removal does not list its own code.
      if (product == productCode_) continue;
      // A product without a DisplayVersion compares as 0.0.0.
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
      // Several rows may name the same property and match the same product; each code is entered
      // once, with semicolons between them.
      if (list.find(product) == std::wstring::npos) list += (list.empty() ? L"" : L";") + product;
    }
  }
}

void Session::LaunchConditions() {
  // The conditions guard new installs only, so a machine that no longer meets them can still
  // remove or change the product.
  if (installed_) return;
  for (const LaunchConditionRow& row : pkg_->launchConditions) {
    if (Condition(row.condition)) continue;
    // The first condition that fails ends the install; later rows are not tested.
    msg_.Error(kOk | kIconError, Format(row.description));
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

// A phase of `ticks` planned units, announced and reported in at most
// kMaxPhaseTicks ticks.
void Session::StartPhase(std::uint64_t ticks) {
  phaseTotal_ = ticks;
  phaseDone_ = 0;
  // Rounds up so that the announced total stays within the limit: 1,500,000,000 units give 3 per
  // tick and 500,000,000 ticks. The minimum of 1 keeps the divisions valid for an empty phase.
  bytesPerTick_ = std::max<std::uint64_t>(1, (ticks + kMaxPhaseTicks - 1) / kMaxPhaseTicks);
  executing_ = true;
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(ticks / bytesPerTick_) + L" 3: 0 4: 0 ");
}

// Counts finished work and sends only the whole ticks it adds. Outside a phase it does nothing.
void Session::Report(std::uint64_t ticks) {
  if (!executing_ || ticks == 0) return;
  const std::uint64_t before = phaseDone_ / bytesPerTick_;
  // Held at the planned total, so the ticks sent cannot exceed those announced, even if more work
  // is reported than was planned.
  phaseDone_ = std::min(phaseTotal_, phaseDone_ + ticks);
  // The difference of two running totals keeps the remainders: at 3 units a tick, two reports of 2
  // units send 0 and then 1, where dividing each one alone would send nothing.
  const std::uint64_t sent = phaseDone_ / bytesPerTick_ - before;
  if (sent > 0 && msg_.Takes(INSTALLMESSAGE_PROGRESS))
    msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(sent) + L" 3: 0 ");
}

// Whether RemoveExistingProducts comes between InstallInitialize and
// InstallFinalize, so that its removal counts in the execution phase.
bool Session::ExecutionPhaseRemovesUpgrades() const {
  // Walks the sequence in order, so an InstallFinalize met first settles the answer as no.
  // Upgrades that are already removed add no work either.
  bool inside = false;
  for (const ActionRow& action : pkg_->executeSequence) {
    if (action.action == L"InstallInitialize") inside = true;
    if (action.action == L"InstallFinalize") return false;
    if (inside && action.action == L"RemoveExistingProducts") return !upgradesRemoved_;
  }
  return false;
}

void Session::InstallInitialize() {
  // A second call would plan again and restart the progress bar in the middle of the work.
  if (executing_) return;
  Plan();
  std::uint64_t ticks = executionTotal_;
  // The removal of old products has to be in the total before StartPhase announces it, since
  // Report cuts off anything beyond. Each file and each registry value counts the same: 10 files
  // and 5 values add 15 times kTicksPerItem.
  if (ExecutionPhaseRemovesUpgrades())
    for (const RemovedProduct& r : PlanUpgrades(false))
      ticks += (r.files.size() + r.values.size()) * kTicksPerItem;
  StartPhase(ticks);
}

// Reads NAME=value pairs separated by white space, and gives no result at all if any part is
// malformed. A value with spaces needs quotes, and a quote inside it is doubled: B="x ""y"" z"
// sets B to x "y" z. Empty text gives an empty map.
std::optional<std::map<std::wstring, std::wstring>> ParseCommandLine(const std::wstring& text) {
  std::map<std::wstring, std::wstring> properties;
  size_t i = 0;
  while (true) {
    while (i < text.size() && std::iswspace(text[i])) ++i;
    if (i >= text.size()) break;
    const size_t eq = text.find(L'=', i);
    // Either no equals sign is left for the remaining text, or the name before it is empty.
    if (eq == std::wstring::npos || eq == i) return std::nullopt;
    const std::wstring name = text.substr(i, eq - i);
    // Catches a word without its own equals sign: in "FOO BAR=1" the name would come out as "FOO
    // BAR".
    if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return std::iswspace(c) || c == L'"'; }))
      return std::nullopt;
    i = eq + 1;
    std::wstring value;
    if (i < text.size() && text[i] == L'"') {
      ++i;
      while (true) {
        // The text ended inside the quotes.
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
      // White space has to follow the closing quote, so A="x"y is refused rather than split.
      if (i < text.size() && !std::iswspace(text[i])) return std::nullopt;
    } else {
      while (i < text.size() && !std::iswspace(text[i])) value += text[i++];
    }
    // When a name is repeated, the last value wins. Names are case-sensitive.
    properties[name] = value;
  }
  return properties;
}

// Runs one install under the machine-wide mutex, with the installer service running. An install
// already in progress is reported at once and not waited for.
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
      // What an interrupted install left behind is undone first, under the same mutex, so that the
      // session plans from a settled machine.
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
  // An exception kept from the caller's message handler is thrown on only here, after the block
  // has ended and the mutex is released, so the clean-up in Run has already been done.
  if (messenger.HandlerException()) std::rethrow_exception(messenger.HandlerException());
  return result;
}

// Undoes an interrupted install without starting a new one. It returns quietly if another install
// holds the mutex, as RunInstall does the same undoing before its own work.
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

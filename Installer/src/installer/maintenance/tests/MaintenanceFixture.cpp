/*
 * Surrounds the maintenance runs with built module packages, a download server and a main window
 * that records, and reads back from the registry, the installed products and the server's request
 * log what a run did. SetUp offers Main, Edit and OCR and installs a popup host whose frame passes
 * balloons to the same RunRecord that the presenters get as their view. Texts, pages and balloons
 * thus meet in one record, which one lock guards because a run may fill it from a worker thread.
 * InstallBuilt makes the starting state and NewRun then picks the modules the run should end with.
 */
#include "MaintenanceFixture.h"

#include <filesystem>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "InstallerRun.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

namespace {

// A main window that hands its balloons to the run's record.
class BalloonFrame : public IMainFarme {
 public:
  explicit BalloonFrame(std::shared_ptr<RunRecord> record) : record_(std::move(record)) {}
  void EnableCloseButton(bool) override {}
  void SetVisible(bool) override {}
  void ShowBalloon(Balloon_t type) override { record_->Balloon(static_cast<int>(type)); }
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return {}; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return false; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override {}
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo&) override {}
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  // Runs the function at once on the caller's thread, in step with InvokeRequired answering false,
  // so a balloon shown this way is recorded before the call returns.
  void BeginInvoke(boost::function<void()> function) override { function(); }

 private:
  std::shared_ptr<RunRecord> record_;
};

class FrameHost : public IPopupHost {
 public:
  explicit FrameHost(std::shared_ptr<IMainFarme> frame) : frame_(std::move(frame)) {}
  GuiFramework::ViewContext GetViewContext() override { return {}; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return frame_; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return {}; }

 private:
  std::shared_ptr<IMainFarme> frame_;
};

}  // namespace

// With the default arguments the name ends in "20.0.10.3187-x64.msi". The version follows the
// prefix directly, with no separator added here.
std::string PackageName(tavr::ModulesConfiguration module, const std::string& version,
                        const std::string& arch) {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-" + arch + ".msi";
}

std::wstring ModuleVersionValue(const std::wstring& module) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Quorvel 20\\" + module).c_str(), 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return L"";
  wchar_t data[64] = {};
  // Offers 63 of the 64 characters, so the last one stays zero and ends a string that was stored
  // without its terminator. A longer value makes the query fail and reads as empty.
  DWORD size = sizeof(data) - sizeof(wchar_t);
  const LSTATUS status =
      RegQueryValueExW(key, L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? data : L"";
}

// A missing key and a missing value both give false, so true means that a value was there and is
// gone.
bool DeleteModuleVersionValue(const std::wstring& module) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Quorvel 20\\" + module).c_str(), 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  const LSTATUS status = RegDeleteValueW(key, L"Version");
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

std::wstring InstallInProgress() {
  std::wstring product;
  RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress",
                                L"ProductName", product, WinCommon::Registry::Key64);
  return product;
}

// TRUE makes the constructing thread the owner. A mutex lets its owner in again, so a run on that
// same thread would not be held up; it has to run on another one.
AnotherInstall::AnotherInstall() : mutex_(CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute")) {
  EXPECT_NE(mutex_, nullptr);
}

AnotherInstall::~AnotherInstall() {
  // Must happen on the thread that constructed the object, as only the owner can release. Closing
  // the handle alone would leave the mutex owned while that thread lives.
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

void RunRecord::SetInstallingText(const std::wstring& text) {
  {
    std::lock_guard lock(lock_);
    texts_.push_back(text);
  }
  // Called after the lock is released, so the callback may stop the run or read this record
  // without a deadlock. The text is already stored by then.
  if (onText) onText(text);
}

void RunRecord::ShowPage(const std::string& page) {
  std::lock_guard lock(lock_);
  pages_.push_back(page);
  ended_.notify_all();
}

void RunRecord::Balloon(int type) {
  std::lock_guard lock(lock_);
  balloons_.push_back(type);
  ended_.notify_all();
}

// The condition is tested before sleeping, so a run that ended earlier is not missed. For the same
// reason an old page or balloon ends the wait at once: call Clear before waiting for another run.
// There is no time limit.
void RunRecord::Wait() {
  std::unique_lock lock(lock_);
  ended_.wait(lock, [this] { return !pages_.empty() || !balloons_.empty(); });
}

// Leaves onText as it is; a test that reuses the record resets the callback itself.
void RunRecord::Clear() {
  std::lock_guard lock(lock_);
  texts_.clear();
  pages_.clear();
  balloons_.clear();
}

std::vector<std::wstring> RunRecord::Texts() {
  std::lock_guard lock(lock_);
  return texts_;
}

std::vector<std::string> RunRecord::Pages() {
  std::lock_guard lock(lock_);
  return pages_;
}

std::vector<int> RunRecord::Balloons() {
  std::lock_guard lock(lock_);
  return balloons_;
}

void MaintenanceTest::SetUp() {
  MachineTest::SetUp();
  download_.Attach(machine());
  // Makes the chain used by SignFile end in a trusted root; without it the signed packages would
  // fail their signature check too.
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  // Only the content is given, so the other Offer members keep their defaults: signed, untampered,
  // status 200 and no stall. A test may call Serve again to replace an offer.
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module, {PackageName(module)});
  SetPopupHost(std::make_shared<FrameHost>(std::make_shared<BalloonFrame>(record_)));
}

void MaintenanceTest::TearDown() {
  SetPopupHost(nullptr);
  if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
  MachineTest::TearDown();
}

void MaintenanceTest::Serve(tavr::ModulesConfiguration module, const Offer& offer) {
  // An empty serverName gives the module's current package name, whatever the content is. An older
  // package offered without a name is therefore served under the 20.0.10.3187 name.
  const std::string name = offer.serverName.empty() ? PackageName(module) : offer.serverName;
  const std::filesystem::path file = temp_.path() / name;
  std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + offer.content, file,
                             std::filesystem::copy_options::overwrite_existing);
  // Signs the copy in the temporary folder, never the built package that other tests share. It
  // comes before the offer, so a tampered offer is a signed package that was altered afterwards.
  if (offer.sign) winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  download_.ServePackage("/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), name, file,
                         {offer.tamper, offer.status, offer.stallAfter});
}

// The answered path is the simulated machine's, fit for the Windows calls; Host turns it into the
// real file for the copying and signing.
std::wstring MaintenanceTest::CachedCopy(const std::string& name) {
  const std::wstring path = GetCommonFilesDir() + L"\\" + winsim::FromUtf8(name);
  std::filesystem::create_directories(Host(path).parent_path());
  std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + name, Host(path),
                             std::filesystem::copy_options::overwrite_existing);
  winsim::trust::SignFile(Host(path), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  return path;
}

std::filesystem::path MaintenanceTest::LinkDataFolder(const std::string& name) {
  return installer_test::LinkFolderElsewhere(GetCommonFilesDir(), name);
}

std::wstring MaintenanceTest::InstallBuilt(tavr::ModulesConfiguration module, const std::string& version,
                                           const std::string& arch, const std::wstring& addLocal) {
  const std::wstring path = CachedCopy(PackageName(module, version, arch));
  const std::wstring properties = L"ADDLOCAL=" + addLocal + L" REBOOT=ReallySuppress";
  EXPECT_EQ(MsiInstallProductW(path.c_str(), properties.c_str()), ERROR_SUCCESS) << winsim::ToUtf8(path);
  // The installer run normally leaves this record; here the package is installed directly, so it
  // is written by hand for the run to find.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                              GetModulesInfo().at(module).name, path);
  return path;
}

// `selected` is a bit set of the modules wanted at the end, such as Main | OCR. An installed
// module left out of it is one to remove.
void MaintenanceTest::NewRun(unsigned selected) {
  auto& options = Options::OptionsImpl::Instance();
  options.SetModules(static_cast<tavr::ModulesConfiguration>(selected));
  // The built packages carry the application's feature, not every one the run would choose.
  ModulePropertyMaps properties = options.GetModulesMsiProperties();
  properties[L"main"][L"ADDLOCAL"] = L"product_feature";
  // `properties` is a copy, so the changed ADDLOCAL takes effect only once it is set back.
  options.SetModulesMsiProperties(properties);
}

// Looks up the upgrade code, which versions of a module share, so an older version counts as
// installed too.
bool MaintenanceTest::Installed(tavr::ModulesConfiguration module, bool x86) {
  const ModuleInfo& info = GetModulesInfo().at(module);
  return IsUpgradeCodeInstalled(x86 ? info.x86UpgradeCode : info.x64UpgradeCode);
}

std::wstring MaintenanceTest::Recorded(tavr::ModulesConfiguration module) {
  std::wstring path;
  RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                               GetModulesInfo().at(module).name, path);
  return path;
}

// Counts requests for package files, answered well or not: a 404 counts as one. The lookup by
// module name under "/x64/module/" is left out.
int MaintenanceTest::Downloads() const {
  int count = 0;
  for (const auto& request : const_cast<installer_test::DownloadServer&>(download_).server().Received())
    if (request.method == "GET" && request.target.rfind("/files/", 0) == 0) ++count;
  return count;
}

}  // namespace TrelisInstaller

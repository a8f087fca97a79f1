// The repair run: the presenter's life, the worker, one module's repair and
// the check of the modules' versions against Main's.
#include <set>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include <winsim/files.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "appconfig/AppConfig.h"
#include "config/ModulesInfo.h"
#include "install/MsiErrorTexts.h"
#include "install/PackageRecord.h"
#include "integration/FeatureMaker.h"
#include "integration/InstalledCopy.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "maintenance/MainFrameBalloon.h"
#include "maintenance/RepairProgressPresenter.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "version/RunOutcome.h"

namespace TrelisInstaller {

namespace {

// A recorded package that is not the installed module's validly signed package.
struct package_rejected : std::runtime_error {
  // `code` becomes the module's error code in the statistics record, beside the text.
  package_rejected(int code, const std::string& text) : std::runtime_error(text), code(code) {}
  int code;
};

// True when the package is the one a product of the module was installed
// from: its UpgradeCode one of the module's and its ProductCode that
// code's installed product.
bool BelongsToModule(const std::wstring& packagePath, const ModuleInfo& module) {
  // A package that cannot be opened, or that lacks either code, counts as foreign, so RepairModule
  // rejects it.
  MsiDatabase database;
  std::wstring upgradeCode, productCode;
  if (!database.Open(packagePath) || !database.GetUpgradeCode(upgradeCode) ||
      !database.GetProductCode(productCode))
    return false;
  // Both codes must match, without regard to case. A package of another release can share the
  // UpgradeCode, but its ProductCode then differs from the installed one and it is refused.
  for (const std::wstring& code : {module.x86UpgradeCode, module.x64UpgradeCode})
    if (!code.empty() && boost::iequals(code, upgradeCode) &&
        boost::iequals(MsiProduct(code).GetProductCode(), productCode))
      return true;
  return false;
}

}  // namespace

RepairProgressPresenter::RepairProgressPresenter() : RepairProgressPresenter(CopyAndRegisterApplication) {}

// The callback given to the MSI installer does nothing: this run reports progress only through
// ShowStatus.
RepairProgressPresenter::RepairProgressPresenter(std::function<bool()> placeCopy)
    : placeCopy_(std::move(placeCopy)), m_MsiInstaller([](int) {}) {}

RepairProgressPresenter::~RepairProgressPresenter() = default;

void RepairProgressPresenter::StartRepairThread() {
  // Tested before the cancel state is cleared, so a refused second start cannot wipe out a Stop
  // meant for the run in progress.
  if (m_Worker.IsRunning()) {
    LOG_INST(Warning) << "The repair is running already: the start is refused";
    return;
  }
  // Cleared before the worker starts; clearing it afterwards could lose a Stop that came in
  // between.
  m_Cancel = false;
  m_MsiInstaller.ClearCancel();
  // The captured shared pointer keeps the presenter alive until the body has returned and been
  // dropped by the worker.
  m_Worker.Start([self = shared_from_this()] { self->RepairThread(); }, "The repair");
}

void RepairProgressPresenter::Stop() {
  LOG_INST(Debug) << "Stopping the repair ...";
  m_MsiInstaller.Cancel();
  // Set before the wait, so a worker that finishes its module within the 3 s sees the flag and
  // ends by itself as cancelled.
  m_Cancel = true;
  m_Worker.StopWithin(kStopWaitMs);
}

void RepairProgressPresenter::DetachView(IRepairProgressView* view) {
  // Waits for a page call in progress, so after the return the worker holds no pointer to the
  // page. The comparison leaves a different view in place.
  std::lock_guard lock(viewLock_);
  if (GetView() == view) SetView(nullptr);
}

void RepairProgressPresenter::ShowStatus(const std::wstring& text) {
  // The view is read and called under one lock; otherwise the page could be destroyed between the
  // two. With no page attached the text is dropped.
  std::lock_guard lock(viewLock_);
  if (IRepairProgressView* view = GetView()) view->SetInstallingText(text);
}

void RepairProgressPresenter::ShowPage(const std::string& page) {
  std::lock_guard lock(viewLock_);
  if (IRepairProgressView* view = GetView()) view->ShowPage(page);
}

// Runs the preparing steps, then repairs the modules in order, stopping at the first failure.
// Exceptions are turned into a result here, so EndRun is reached however the steps end.
InstallerExitCode RepairProgressPresenter::RepairThread() {
  InstallerExitCode result = InstallerExitCode::Unknown;
  bool registered = true;
  try {
    auto& options = Options::OptionsImpl::Instance();
    // A false answer does not stop the run: the modules are still repaired and the failure is
    // reported at the end. If the call throws, `registered` stays true and the handler that
    // catches it sets the result.
    registered = placeCopy_();
    LOG_INST(Debug) << "Saving app-config.json ...";
    SaveAppConfig(InstallerSettingsImpl::Instance(), options, false);
    // An interrupt requested by Stop takes effect here at the latest, before any module is removed
    // or repaired.
    boost::this_thread::interruption_point();
    CheckModulesConfiguration();
    RestoreShortcuts();
    // Read after CheckModulesConfiguration, which may just have removed Edit or OCR.
    installed_ = options.GetInstalledModules();
    const std::pair<tavr::ModulesConfiguration, const wchar_t*> steps[] = {
        {tavr::Main, L"Repairing Main module."},
        {tavr::Edit, L"Repairing Edit and related modules."},
        {tavr::OCR, L"Repairing OCR module."},
    };
    for (const auto& [module, status] : steps) {
      result = RepairModule(module, GetModulesInfo().at(module).name, __getttext_translate(status));
      // A module that is not installed answers InstallModuleSuccess, so a missing Edit does not
      // keep OCR from being repaired.
      if (!IsSuccessExitCode(result)) break;
      // Tested after each module, the last one too: a Stop during the OCR step ends the run as
      // Cancel even when that repair succeeded.
      if (m_Cancel) {
        result = InstallerExitCode::Cancel;
        break;
      }
    }
  } catch (const boost::thread_interrupted&) {
    // boost::thread_interrupted does not derive from std::exception, so without its own handler a
    // stop would end as Unknown.
    LOG_INST(Warning) << "The repair was stopped";
    result = InstallerExitCode::Cancel;
  } catch (const MSIInstaller::MsiBaseException& e) {
    LOG_INST(Error) << "The repair failed: " << e.what();
    result = InstallerExitCode::InstallModuleFail;
  } catch (const std::exception& e) {
    LOG_INST(Error) << "The repair failed: " << e.what();
    result = InstallerExitCode::InstallModuleFail;
  } catch (...) {
    LOG_INST(Error) << "The repair failed: Unknown error!";
    result = InstallerExitCode::Unknown;
  }
  // The installer copy's registration came first: its failure is the run's.
  if (!registered) {
    // Replaces whatever the steps gave, a Cancel or a success included.
    LOG_INST(Error) << "The repair failed: the installer copy is not registered";
    result = InstallerExitCode::UpdateInstallerFail;
  }
  EndRun(result);
  return result;
}

void RepairProgressPresenter::EndRun(InstallerExitCode result) {
  LOG_INST(Debug) << "Repair result: " << static_cast<int>(result);
  if (IsSuccessExitCode(result)) {
    // The last module's InstallModuleSuccess is settled as plain Success for the whole run.
    SettleRunOutcome(InstallerExitCode::Success);
    ShowPage("repairing-finished.htm");
    return;
  }
  SettleRunOutcome(result);
  // The installer copy's failure was reported with its own text.
  if (!StatImpl::Instance().HasInstallerError())
    StatImpl::Instance().SetInstallerError(
        result == InstallerExitCode::Cancel ? L"Repair modules cancelled." : L"Repair modules error.",
        static_cast<int>(result));
  ShowMainFrameBalloon(result == InstallerExitCode::Cancel ? Balloon_t::Interrupted : Balloon_t::Failed);
}

// Each obstacle is thrown inside one try block, and the handlers turn it into the result, the
// error code and the texts. All ways out but an interruption then reach the single statistics
// record at the end.
InstallerExitCode RepairProgressPresenter::RepairModule(tavr::ModulesConfiguration module,
                                                        const std::wstring& name,
                                                        const std::wstring& statusText) {
  const std::uint64_t start = GetTickCount();
  const std::wstring upgradeCode = GetModuleUpgradeCode(module);
  auto& options = Options::OptionsImpl::Instance();
  InstallerExitCode result = InstallerExitCode::InstallModuleSuccess;
  Config::FileVersion version;
  std::wstring packagePath, errorText;
  int errorCode = 0;
  bool ok = true;
  // Marks the module as failed. `text` goes to the statistics, while `user` is stored in the
  // options under the module's name; an empty `user` stores nothing, as for a cancel. Handlers
  // that do not call this leave the module counted as successful.
  const auto fail = [&](InstallerExitCode code, int error, const std::wstring& text,
                        const std::wstring& user) {
    result = code;
    errorCode = error;
    errorText = text;
    ok = false;
    if (!user.empty()) options.SetProperty(name, user);
  };
  try {
    // All bits of the module must be set, not just one of them. The warning thrown otherwise is a
    // skip, not a failure.
    if ((installed_ & module) != static_cast<unsigned>(module))
      throw MSIInstaller::MsiCustomError_Warning(
          (boost::format("Skip repair %1% module because it is not installed") % winsim::ToUtf8(name)).str());
    packagePath = RecordedPackage(name);
    // Code 2 stands for no recorded package, 3 for a recorded file that is gone. Neither is 1602,
    // 3010 or 3011, so the MsiError handler below makes both InstallModuleFail.
    if (packagePath.empty()) throw MSIInstaller::MsiError(2, MSIInstaller::ErrorCodeToText(2));
    if (!PathFileExistsW(packagePath.c_str()))
      throw MSIInstaller::MsiError(3, MSIInstaller::ErrorCodeToText(3));
    // The signature is verified before the package is opened to read its codes and before it is
    // installed from.
    if (!CheckSignature(packagePath, L""))
      throw package_rejected(16201, MSIInstaller::MsiCustomError_SignatureInvalid(false).what());
    // A valid signature does not tell which product a package holds; this ties it to the installed
    // one before the repair runs.
    if (!BelongsToModule(packagePath, GetModulesInfo().at(module)))
      throw package_rejected(16201, "The recorded package is not the installed module's package.");
    ShowStatus(statusText);
    // Needed only for the statistics record; `version` keeps its default when an earlier check has
    // thrown.
    ExtractVersion(packagePath, version);
    MsiInstaller::RepairPackage(packagePath);
  } catch (const MSIInstaller::MsiCustomError_Warning& e) {
    LOG_INST(Warning) << e.what();
    // `ok` and `result` stay as they were, so a skipped module is recorded as successful with the
    // warning's code and text.
    errorCode = e.GetCode();
    errorText = winsim::FromUtf8(e.what());
  } catch (const package_rejected& e) {
    LOG_INST(Error) << L"Failed to repair " << name << L": " << e.what();
    fail(InstallerExitCode::ModuleBadSign, e.code, winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what()));
  } catch (const MSIInstaller::MsiCustomError& e) {
    const std::wstring message = CustomErrorMessage(e, packagePath);
    LOG_INST(Error) << L"Failed to repair " << name << L": " << e.what();
    LOG_INST(Error) << message;
    fail(InstallerExitCode::InstallModuleFail, e.GetCode(), winsim::FromUtf8(e.what()), message);
  } catch (const MSIInstaller::MsiError& e) {
    const int code = e.GetCode();
    // 1602 is Windows Installer's code for a cancel by the user. The Cancel result ends the module
    // loop and leads to the Interrupted balloon.
    if (code == 1602) {
      LOG_INST(Warning) << e.what();
      fail(InstallerExitCode::Cancel, code, MsiCodeText(L"MSI Warning %d: ", code, 0x409), L"");
    } else if (code == 3010 || code == 3011) {
      LOG_INST(Warning) << L"Repaired " << name << L"; a restart completes it: " << e.what();
      // The repair itself is done, so the result stays a success and the next module follows; code
      // and text are only recorded.
      errorCode = code;
      errorText = MsiCodeText(L"MSI Warning %d: ", code, 0x409);
    } else {
      LOG_INST(Error) << L"Failed to repair " << name << L": " << e.what();
      // The recorded text is in US English (0x409), the one for the user in the user's default
      // language (0x400) with a translated prefix.
      fail(InstallerExitCode::InstallModuleFail, code, MsiCodeText(L"MSI Error %d: ", code, 0x409),
           MsiCodeText(__getttext_translate(L"MSI Error %d: "), code, 0x400));
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: " << e.what();
    fail(InstallerExitCode::InstallModuleFail, 16211, winsim::FromUtf8(e.what()), winsim::FromUtf8(e.what()));
  } catch (const boost::thread_interrupted&) {
    // Passed on to RepairThread, which makes it Cancel; without this the handler below would
    // record a failed module. No statistics record is written for the interrupted module.
    throw;
  } catch (...) {
    LOG_INST(Error) << L"Installing module " << name << L" failed: Unknown error!";
    fail(InstallerExitCode::InstallModuleFail, 16212, L"Unknown error!", L"Unknown error!");
  }
  // Written for skipped modules too, and `ok` may be true beside a nonzero code, for example 3010.
  StatImpl::Instance().AppendInstallModule(ok, name, version, packagePath, upgradeCode, start, errorText,
                                           errorCode);
  return result;
}

// Compares each installed Edit and OCR product with the versions of Main and uninstalls those that
// match none. An exception from an uninstall leaves this method and ends the run before any
// repair.
bool RepairProgressPresenter::CheckModulesConfiguration() {
  auto& options = Options::OptionsImpl::Instance();
  const unsigned installed = options.GetInstalledModules();
  if (!(installed & tavr::Main)) return false;
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  // A set, because Main's x86 and x64 products may both be installed; a child matching either is
  // kept. With Main at 7.5.1, an Edit of 7.5.1 stays and an OCR of 7.5.0 is removed.
  std::set<std::wstring> mainVersions;
  for (const std::wstring& code : {main.x86UpgradeCode, main.x64UpgradeCode})
    if (IsUpgradeCodeInstalled(code)) mainVersions.insert(MsiProduct(code).GetProductVersion().ToWString());
  bool removed = false;
  const std::pair<tavr::ModulesConfiguration, const wchar_t*> children[] = {
      {tavr::Edit,
       L"The installer has detected wrong Edit and related modules. Those modules will be removed."},
      {tavr::OCR, L"The installer has detected wrong OCR module. This module will be removed."},
  };
  for (const auto& [module, text] : children) {
    if (!(installed & module)) continue;
    const ModuleInfo& info = GetModulesInfo().at(module);
    std::vector<std::wstring> wrong;
    // The two products of a module are judged separately, so only the mismatched one is
    // uninstalled.
    for (const std::wstring& code : {info.x86UpgradeCode, info.x64UpgradeCode})
      if (IsUpgradeCodeInstalled(code) &&
          !mainVersions.count(MsiProduct(code).GetProductVersion().ToWString()))
        wrong.push_back(code);
    if (wrong.empty()) continue;
    LOG_INST(Warning) << L"The module " << info.name
                      << L" is not of the main module's version: it is removed";
    // Blocks the worker until the user presses OK, the only button: the message announces the
    // removal and offers no choice.
    MessageBoxW(nullptr, text, L"Module configuration error", MB_ICONWARNING | MB_OK);
    for (const std::wstring& code : wrong) MsiInstaller::UnInstallByUpgradeCode(code, L"");
    removed = true;
  }
  return removed;
}

}  // namespace TrelisInstaller

#include "shell/ComInstaller.h"

#include <exception>
#include <string>
#include <thread>

#include <winsim/oleauto.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "controller/ModuleNames.h"
#include "controller/ViewHolderImpl.h"
#include "fs/FSUtilBase.h"
#include "integration/RunningAppChecker.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "settings/InstallerSettingsImpl.h"
#include "shell/ComModule.h"
#include "shell/SingleInstance.h"
#include "telemetry/StatImpl.h"
#include "update/InstallationLock.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {
namespace {

constexpr InstallerMode kModeError = 16;
constexpr int kAlreadyLaunched = static_cast<int>(InstallerExitCode::InstallerAlreadyLaunched);

// The analytics error of a refused request, unless the run recorded a mode.
void RecordRefusal(const wchar_t* error) {
  StatImpl& stat = StatImpl::Instance();
  if (stat.GetInstallerMode() != 0) return;
  stat.SetInstallerMode(kModeError);
  stat.SetInstallerError(error, kAlreadyLaunched);
}

void LogUpdateFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UpdateError& error) {
    LOG_INST(Error) << error.description;
  } catch (...) {
    LOG_INST(Error) << "Update installer error.";
  }
}

// A start by COM keeps nobody out until it accepts a client's request: then it takes the installation lock
// (without waiting: the client is told at once) and the single-instance guard that a start with pages takes.
// Called on the apartment's thread, which runs until the process ends.
bool TakeRequestTurn() {
  static bool instanceHeld = false;
  if (!TakeInstallationLock(0)) return false;
  if (!instanceHeld && IsPreviousInstanceExists()) {
    ReleaseInstallationLock();
    return false;
  }
  instanceHeld = true;
  return true;
}

// Closes the main window when the run has no extra mode.
void CloseMainFrameUnlessExtraMode() {
  if (Options::OptionsImpl::Instance().GetExtraMode() != Options::ExtraMode_t::Plain) return;
  if (const auto frame = ViewHolderImpl::Instance()->GetMainFrame()) frame->Close();
}

class COM_Installer final : public winsim::com::Object<IInstaller, ISupportErrorInfo> {
 public:
  explicit COM_Installer(ITypeInfo* info) : info_(info) { info_->AddRef(); }

  ULONG AddRef() override {
    const ULONG count = Object::AddRef();
    // A client's first reference besides the class object's holds the server.
    if (count == 2) CTrelisInstallerComModule::Instance().Lock();
    return count;
  }
  ULONG Release() override {
    const ULONG count = Object::Release();
    if (count == 1) {
      CTrelisInstallerComModule::Instance().Unlock();
      // A client gone without a request leaves nothing to do: the window's
      // reference would keep a started server alive for good.
      if (!request_.joinable() && CommandLine::Instance().HasParam(L"-Embedding")) CloseMainFrame();
    }
    return count;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    *info = info_;
    info_->AddRef();
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return info_->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return info_->Invoke(static_cast<IInstaller*>(this), id, flags, params, result, exception, argError);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IInstaller ? S_OK : S_FALSE; }

  HRESULT InstallModules(BSTR modules) override {
    const std::wstring names =
        modules ? CheckedModuleNames(std::wstring(modules, SysStringLen(modules))) : std::wstring();
    if (names.empty()) {
      LOG_INST(Warning) << "Refused to install modules: the names are not modules";
      return E_INVALIDARG;
    }
    if (request_.joinable()) {
      LOG_INST(Warning) << L"Failed to install modules " << names << L" because installer is busy!";
      return RefuseInstall();
    }
    if (IsUpdateRun()) {
      LOG_INST(Warning) << L"Failed to install modules " << Log::Excerpt(names)
                        << L" because update is already running!";
      return RefuseInstall();
    }
    if (!TakeRequestTurn()) {
      LOG_INST(Warning) << L"Failed to install modules " << Log::Excerpt(names)
                        << L" because another installation runs!";
      return RefuseInstall();
    }
    LOG_INST(Debug) << L"InstallModules via COM, modules:" << Log::Excerpt(names);
    return Accept([this, names] { InstallModulesImpl(names); });
  }

  HRESULT Update(UpdateMode currentMode) override {
    const auto mode = static_cast<unsigned>(currentMode);
    if (request_.joinable()) {
      LOG_INST(Warning) << "Failed to start update because because installer is busy!";
      return RefuseUpdate();
    }
    if (IsUpdateRun()) {
      LOG_INST(Warning) << "Failed to start update because it is already running!";
      return RefuseUpdate();
    }
    if (!TakeRequestTurn()) {
      LOG_INST(Warning) << "Failed to start update because another installation runs!";
      return RefuseUpdate();
    }
    LOG_INST(Debug) << "Update via COM, mode: " << mode;
    return Accept([this, mode] { UpdateImpl(mode); });
  }

 private:
  ~COM_Installer() override {
    if (request_.joinable()) request_.join();
    info_->Release();
  }

  static HRESULT RefuseInstall() {
    RecordRefusal(L"Failed to install modules because update is in progress");
    return STG_E_INUSE;
  }
  static HRESULT RefuseUpdate() {
    RecordRefusal(L"Update already is in progress");
    return STG_E_INUSE;
  }

  static void CloseMainFrame() {
    const auto frame = ViewHolderImpl::Instance()->GetMainFrame();
    if (!frame) return;
    if (frame->InvokeRequired())
      frame->BeginInvoke([frame] { frame->Close(); });
    else
      frame->Close();
  }

  // The request thread hands `work` to the main window's thread.
  HRESULT Accept(std::function<void()> work) {
    try {
      request_ = std::thread([work = std::move(work)] {
        const auto frame = ViewHolderImpl::Instance()->GetMainFrame();
        if (frame && frame->InvokeRequired()) frame->BeginInvoke(work);
      });
    } catch (const std::system_error&) {
      return E_FAIL;
    }
    return S_OK;
  }

  void UpdateImpl(unsigned mode) {
    LOG_INST(Debug) << "UpdateImpl via COM, mode: " << mode;
    if (IsUpdateRun()) {
      LOG_INST(Warning) << "Update already run, exit";
      RecordRefusal(L"Update already is in progress");
      CloseMainFrameUnlessExtraMode();
      return;
    }
    Options::IOptions& options = Options::OptionsImpl::Instance();
    RunningAppChecker::StopBackgroundApps(options,
                                          [] { ViewHolderImpl::Instance()->StartFeatureDetection(); });
    try {
      if (UpdaterImpl::Instance().IsNewVersionAvailable(false)) {
        std::wstring arguments = L"/app-update=" + std::to_wstring(mode);
        if (options.GetAppWasRunning()) arguments += L" /app-was-running";
        UpdaterImpl::Instance().UpdateInstaller_Prepare(arguments);
        if (const auto frame = ViewHolderImpl::Instance()->GetMainFrame()) frame->Close();
        return;
      }
    } catch (...) {
      LogUpdateFailure(std::current_exception());
    }
    if (!TryRunUpdate()) {
      LOG_INST(Error) << "Update already run, exit";
      RecordRefusal(L"Update already is in progress");
      CloseMainFrameUnlessExtraMode();
      return;
    }
    options.ClearModules();
    ViewHolderImpl::Instance()->Update(mode);
  }

  void InstallModulesImpl(const std::wstring& names) {
    if (IsUpdateRun()) {
      LOG_INST(Warning) << L"Failed to install modules " << names << L" because update is already running!";
      RecordRefusal(L"Failed to install modules because update is in progress");
      CloseMainFrameUnlessExtraMode();
      return;
    }
    const std::string list = winsim::ToUtf8(names);
    try {
      if (InstallerSettingsImpl::Instance().IsUpdateOnStartUp() &&
          UpdaterImpl::Instance().IsNewVersionAvailable(false)) {
        LOG_INST(Debug) << L"InstallModules via COM, modules:" << names << L", UpdateInstaller_Prepare ...";
        UpdaterImpl::Instance().UpdateInstaller_Prepare(L"/install-modules=\"" + names + L"\"");
        if (const auto frame = ViewHolderImpl::Instance()->GetMainFrame()) frame->Close();
        return;
      }
    } catch (...) {
      LogUpdateFailure(std::current_exception());
    }
    LOG_INST(Debug) << L"InstallModules via COM, modules:" << Log::Excerpt(names);
    if (names.find(L',') != std::wstring::npos)
      ViewHolderImpl::Instance()->InstallModules(list);
    else
      ViewHolderImpl::Instance()->InstallModule(names);
  }

  ITypeInfo* info_;
  std::thread request_;
};

// Hands out the one installer object; it lives as long as the class object.
class InstallerFactory final : public winsim::com::Object<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!installer_) {
      ITypeLib* library = nullptr;
      HRESULT result = LoadTypeLibEx(FSUtilBase::GetModulePath().c_str(), REGKIND_NONE, &library);
      if (FAILED(result)) return result;
      ITypeInfo* info = nullptr;
      result = library->GetTypeInfoOfGuid(IID_IInstaller, &info);
      library->Release();
      if (FAILED(result)) return result;
      installer_ = new COM_Installer(info);
      info->Release();
    }
    return installer_->QueryInterface(iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      CTrelisInstallerComModule::Instance().Lock();
    else
      CTrelisInstallerComModule::Instance().Unlock();
    return S_OK;
  }

 private:
  ~InstallerFactory() override {
    if (installer_) installer_->Release();
  }

  COM_Installer* installer_ = nullptr;
};

}  // namespace

IClassFactory* CreateInstallerClassFactory() {
  return new InstallerFactory;
}

}  // namespace TrelisInstaller

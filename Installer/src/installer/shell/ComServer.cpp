// The module run of the COM server: registration commands, else the user
// interface, the installer's class object, the GUI loop and the release of
// the controller; and the server process's references that end the loop.
#include <winsim/com.h>
#include <winsim/handles.h>
#include <winsim/sync.h>
#include <winsim/user.h>

#include "commandline/CommandLine.h"
#include "controller/ViewHolderImpl.h"
#include "integration/InstallerClass.h"
#include "log/Log.h"
#include "loop/IGuiLoop.h"
#include "shell/ComInstaller.h"
#include "shell/ComModule.h"

namespace {

constexpr DWORD kShutdownPauseMs = 1000;
// How long a server started by COM waits for a client to take an object: as
// long as the activation waits for a started server to register its class.
// A server whose client went while it started would otherwise hold the
// single-instance guard for good.
constexpr DWORD kClassObjectTimeoutMs = 120'000;

}  // namespace

using namespace TrelisInstaller;

CTrelisInstallerComModule::CTrelisInstallerComModule() : mainThread_(GetCurrentThreadId()) {}

HRESULT CTrelisInstallerComModule::Run() {
  const HRESULT initialized = CoInitialize(nullptr);
  if (FAILED(initialized)) return initialized;
  const HRESULT result = IsRegistrationCommand() ? RunRegistration() : RunServer();
  CoUninitialize();
  return result;
}

HRESULT CTrelisInstallerComModule::RunServer() {
  mainThread_ = GetCurrentThreadId();
  HRESULT result = PreMessageLoop();
  if (result == S_OK) {
    RunMessageLoop();
    result = PostMessageLoop();
  }
  EndMonitor();
  return result;
}

HRESULT CTrelisInstallerComModule::PreMessageLoop() {
  if (!registrationMode_ && !ViewHolderImpl::Instance()->GetMainFrame()) {
    LOG_INST(Debug) << "Init GUI ...";
    ViewHolderImpl::Instance()->Init();
  }
  IClassFactory* factory = CreateInstallerClassFactory();
  HRESULT result = CoRegisterClassObject(CLSID_Installer, factory, CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &classCookie_);
  factory->Release();
  if (result != S_OK) return result;
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    result = E_FAIL;
  } else {
    shutdownEvent_ = event;
    monitor_ = std::thread([this, event] { MonitorShutdown(event); });
    result = CoResumeClassObjects();
    if (FAILED(result)) EndMonitor();
  }
  if (FAILED(result)) {
    CoRevokeClassObject(classCookie_);
    classCookie_ = 0;
  }
  return result;
}

void CTrelisInstallerComModule::RunMessageLoop() {
  if (registrationMode_) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return;
  }
  ViewHolderImpl::Instance()->GetGuiLoop()->Run();
}

HRESULT CTrelisInstallerComModule::PostMessageLoop() {
  const HRESULT result = CoRevokeClassObject(classCookie_);
  classCookie_ = 0;
  Sleep(kShutdownPauseMs);
  if (!registrationMode_) {
    LOG_INST(Debug) << "Shutdown GUI ...";
    ViewHolderImpl::DestroyInstance();
  }
  return result;
}

void CTrelisInstallerComModule::MonitorShutdown(HANDLE event) {
  const bool started = !registrationMode_ && CommandLine::Instance().HasParam(L"-Embedding");
  const DWORD limit = started ? winsim::com::ClassObjectTimeoutMs(kClassObjectTimeoutMs) : INFINITE;
  if (WaitForSingleObject(event, limit) == WAIT_TIMEOUT) {
    if (objectTaken_) {
      WaitForSingleObject(event, INFINITE);
    } else {
      LOG_INST(Warning) << "No client took an object within " << limit << " ms, the server ends";
    }
  }
  PostThreadMessageW(mainThread_, WM_QUIT, 0, 0);
}

// The monitor ends (within twice the shut-down time-out) and its event goes.
void CTrelisInstallerComModule::EndMonitor() {
  const HANDLE event = shutdownEvent_.exchange(nullptr);
  if (!event) return;
  SetEvent(event);
  if (monitor_.joinable()) monitor_.join();
  CloseHandle(event);
}

ULONG CTrelisInstallerComModule::Lock() {
  objectTaken_ = true;
  return CoAddRefServerProcess();
}

std::shared_ptr<void> CTrelisInstallerComModule::HoldServerProcess() {
  CoAddRefServerProcess();
  return std::shared_ptr<void>(this, [](CTrelisInstallerComModule* module) { module->Unlock(); });
}

ULONG CTrelisInstallerComModule::Unlock() {
  const ULONG left = CoReleaseServerProcess();
  if (left == 0) {
    activity_ = true;
    if (const HANDLE event = shutdownEvent_.load()) SetEvent(event);
  }
  return left;
}

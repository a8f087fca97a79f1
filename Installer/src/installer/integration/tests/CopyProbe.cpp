// Starts as the installer does, makes itself the installed copy and sends the
// run's analytics; with "/retry" it allows the copy's retries, with "/beside" the
// registration goes on while the probe reports a failure of its own with the
// text machine.json gives under "/probe/runError" (if any). Run as the copy
// with "/UnregServer" it ends, after writing an unsigned program at the path
// machine.json gives under "/probe/swapSource" (if any); with "/RegServer" it ends with the code
// machine.json gives under "/probe/regServerExit" (0 without one). With "/unwound" an exception ends the
// run while the registration goes on beside it, and the first allocation of the registration's end fails.
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>

#include <nlohmann/json.hpp>

#include <string>

#include "commandline/CommandLine.h"
#include "folders/ProductFolders.h"
#include "integration/InstalledCopy.h"
#include "log/Log.h"
#include "log/LogStartup.h"
#include "options/OptionsImpl.h"
#include "telemetry/StatImpl.h"

namespace {

// Whether the next allocation of this thread through operator new fails.
thread_local bool t_failNextAllocation = false;

}  // namespace

void* operator new(std::size_t size) {
  if (std::exchange(t_failNextAllocation, false)) throw std::bad_alloc();
  for (;;) {
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

int main() {
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.HasParam(L"/UnregServer")) {
    // An unsigned program in place of the source as the old copy unregisters.
    if (const auto source = winsim::Machine::Current().Setting("/probe/swapSource"))
      winsim::hostfile::WriteAtomic(winsim::Machine::Current().HostPath(
                                        winsim::FromUtf8(nlohmann::json::parse(*source).get<std::string>())),
                                    "\x7f"
                                    "ELF unsigned program");
    return 0;
  }
  if (commandLine.HasParam(L"/RegServer")) {
    const auto code = winsim::Machine::Current().Setting("/probe/regServerExit");
    return code ? std::stoi(*code) : 0;
  }
  Log::StartLogging(TrelisInstaller::GetLogDir());
  TrelisInstaller::StatImpl& analytics = TrelisInstaller::StatImpl::Instance();
  analytics.InitStatistics(2, L"");
  analytics.WaitForInit();
  std::wstring copy;
  if (commandLine.HasParam(L"/unwound")) {
    try {
      TrelisInstaller::CopyRegistration registration;
      copy = registration.target();
      const std::runtime_error failure("the run failed");
      t_failNextAllocation = true;
      throw failure;
    } catch (const std::runtime_error& e) {
      LOG_INST(Info) << e.what();
    }
  } else if (commandLine.HasParam(L"/beside")) {
    TrelisInstaller::CopyRegistration registration;
    if (const auto error = winsim::Machine::Current().Setting("/probe/runError")) {
      const std::wstring text = winsim::FromUtf8(nlohmann::json::parse(*error).get<std::string>());
      analytics.SetInstallerError(text, 4);
      TrelisInstaller::Options::OptionsImpl::Instance().SetProperty(L"main", text);
    }
    registration.Finish();
    copy = registration.target();
  } else {
    copy = TrelisInstaller::CopyRegApplication(commandLine.HasParam(L"/retry"));
  }
  LOG_INST(Info) << L"copy: " << copy << L"; main: "
                 << TrelisInstaller::Options::OptionsImpl::Instance().GetProperty(L"main");
  analytics.Send(true);
  TrelisInstaller::StatImpl::Initialized() = false;
  analytics.Release();
  TrelisInstaller::Options::OptionsImpl::Instance().Cleanup();
  Log::GetLogger().reset();
  return 0;
}

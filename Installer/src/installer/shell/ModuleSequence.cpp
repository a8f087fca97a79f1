#include "shell/ModuleSequence.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <winsim/com.h>

#include "config/ModulesInfo.h"
#include "install/InstallPresenter.h"
#include "os/ComInitializer.h"
#include "shell/SilentMessageLog.h"

namespace TrelisInstaller {
namespace {

class ModuleSequence {
 public:
  explicit ModuleSequence(const std::vector<tavr::ModulesConfiguration>& modules) : slots_(modules.size()) {
    for (std::size_t i = 0; i < modules.size(); ++i) slots_[i].module = modules[i];
  }
  ModuleSequence(const ModuleSequence&) = delete;
  ModuleSequence& operator=(const ModuleSequence&) = delete;
  ~ModuleSequence() { StopFrom(0); }

  InstallerExitCode Run(tavr::ModulesConfiguration& failed) {
    failed = tavr::None;
    InstallerExitCode result = InstallerExitCode::Success;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      SilentMessageLog::Instance().Append(GetModulesInfo().at(slot.module).name + L" installing");
      {
        std::unique_lock lock(lock_);
        if (!slot.presenter) Start(i);
        slot.turn = true;
        changed_.notify_all();
        changed_.wait(lock, [&slot] { return slot.result.has_value(); });
        result = *slot.result;
      }
      slot.thread.join();
      slot.presenter.reset();
      if (slot.error) std::rethrow_exception(slot.error);
      SilentMessageLog::Instance().Append(L"InstallModule end");
      if (!IsSuccessExitCode(result)) {
        failed = slot.module;
        StopFrom(i + 1);
        break;
      }
    }
    return result;
  }

 private:
  struct Slot {
    tavr::ModulesConfiguration module = tavr::None;
    std::unique_ptr<InstallPresenter> presenter;
    std::thread thread;
    // Set when the module may install (true) or must not (false).
    std::optional<bool> turn;
    std::optional<InstallerExitCode> result;
    // What the worker threw, thrown again on the sequence's thread.
    std::exception_ptr error;
  };

  // Under lock_: the module's worker, whose download begins at once.
  void Start(std::size_t i) {
    Slot& slot = slots_[i];
    slot.presenter = std::make_unique<InstallPresenter>();
    slot.presenter->InitModuleWorkers();
    slot.presenter->SetInstallTurn([this, i] { return AwaitTurn(i); });
    slot.thread = std::thread([this, i] { ModuleThrd(i); });
  }

  // The module's worker, in the apartment the run's own thread has.
  void ModuleThrd(std::size_t i) {
    const ComInitializer apartment(COINIT_APARTMENTTHREADED);
    InstallerExitCode result = InstallerExitCode::Unknown;
    std::exception_ptr error;
    try {
      result = slots_[i].presenter->DownloadModuleByIdAndInstall(slots_[i].module, false);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(lock_);
    slots_[i].result = result;
    slots_[i].error = error;
    changed_.notify_all();
  }

  // The module's package is checked: the next module's download begins, and this module waits until the
  // one before it has ended.
  bool AwaitTurn(std::size_t i) {
    std::unique_lock lock(lock_);
    if (!stopping_ && i + 1 < slots_.size() && !slots_[i + 1].presenter) Start(i + 1);
    changed_.wait(lock, [this, i] { return slots_[i].turn.has_value(); });
    return *slots_[i].turn;
  }

  // The modules from `first` on never install: each download under way is cancelled, each waiting module
  // is told so, and their workers end.
  void StopFrom(std::size_t first) {
    std::vector<InstallPresenter*> started;
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
      for (std::size_t i = first; i < slots_.size(); ++i)
        if (slots_[i].presenter) {
          slots_[i].turn = slots_[i].turn.value_or(false);
          started.push_back(slots_[i].presenter.get());
        }
      changed_.notify_all();
    }
    for (InstallPresenter* presenter : started) presenter->StopAll();
    for (std::size_t i = first; i < slots_.size(); ++i) {
      if (slots_[i].thread.joinable()) slots_[i].thread.join();
      slots_[i].presenter.reset();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  // Set once a module failed: no further worker starts.
  bool stopping_ = false;
};

}  // namespace

InstallerExitCode InstallModulesInOrder(const std::vector<tavr::ModulesConfiguration>& modules,
                                        tavr::ModulesConfiguration& failed) {
  ModuleSequence sequence(modules);
  return sequence.Run(failed);
}

}  // namespace TrelisInstaller

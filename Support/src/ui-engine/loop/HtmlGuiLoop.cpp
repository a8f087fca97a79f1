#include "loop/HtmlGuiLoop.h"

#include <exception>

#include <winsim/user.h>

#include "log/Log.h"

namespace GuiFramework {

HtmlGuiLoop::HtmlGuiLoop() {
  LOG_UIEG(Trace) << "constructor HtmlGuiLoop";
}

HtmlGuiLoop::~HtmlGuiLoop() {
  std::lock_guard lock(stateLock_);
  LOG_UIEG(Trace) << "destructor HtmlGuiLoop";
  if (lockCounter_ != 0) {
    LOG_UIEG(Error) << "error while termination the loop. locks=" << lockCounter_;
  }
}

int HtmlGuiLoop::Run() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    {
      std::lock_guard lock(stateLock_);
      if (lockCounter_ == 0) {
        LOG_UIEG(Trace) << "locks == 0, send quit message.";
        PostQuitMessage(0);
        continue;
      }
    }
    RunOneTask();
  }
  return 0;
}

void HtmlGuiLoop::RunOneTask() {
  std::shared_ptr<IGuiTask> task;
  {
    std::lock_guard lock(taskLock_);
    if (tasks_.empty()) return;
    task = tasks_.front();
    tasks_.pop_front();
  }
  if (!task) return;
  try {
    task->Execute();
  } catch (const std::exception& e) {
    LOG_UIEG(Error) << "gui task failed: " << e.what();
  } catch (...) {
    LOG_UIEG(Error) << "gui task failed";
  }
}

void HtmlGuiLoop::Lock() {
  std::lock_guard lock(stateLock_);
  ++lockCounter_;
  LOG_UIEG(Trace) << "lock added, current lock counter = " << lockCounter_;
}

void HtmlGuiLoop::UnLock() {
  std::lock_guard lock(stateLock_);
  --lockCounter_;
  LOG_UIEG(Trace) << "lock released, current lock counter = " << lockCounter_;
}

void HtmlGuiLoop::PostTask(std::shared_ptr<IGuiTask> task) {
  std::lock_guard lock(taskLock_);
  tasks_.push_back(std::move(task));
}

}  // namespace GuiFramework

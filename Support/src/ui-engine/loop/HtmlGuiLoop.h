// The GUI loop: dispatches the thread's messages, ends once the last window
// released its lock, and runs one posted task after each dispatched message.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "loop/IGuiLoop.h"

namespace GuiFramework {

class HtmlGuiLoop : public IGuiLoop {
 public:
  HtmlGuiLoop();
  ~HtmlGuiLoop();

  int Run() override;
  void Lock() override;
  void UnLock() override;
  void PostTask(std::shared_ptr<IGuiTask> task) override;

 private:
  // Runs the front task, if any; what it throws is logged.
  void RunOneTask();

  std::int32_t lockCounter_ = 0;  // windows made on any thread count here; under stateLock_
  std::recursive_mutex stateLock_;
  std::list<std::shared_ptr<IGuiTask>> tasks_;
  std::recursive_mutex taskLock_;
};

}  // namespace GuiFramework

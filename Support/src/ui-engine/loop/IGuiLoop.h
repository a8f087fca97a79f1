// The message loop of the GUI thread, and the tasks other code hands to it.
#pragma once

#include <memory>

namespace GuiFramework {

class IGuiTask {
 public:
  virtual void Execute() = 0;
  virtual ~IGuiTask() = default;
};

// Owned through a shared pointer made for the concrete loop, never deleted
// through this interface.
class IGuiLoop {
 public:
  IGuiLoop(const IGuiLoop&) = delete;
  IGuiLoop& operator=(const IGuiLoop&) = delete;

  // Runs the loop on the calling thread until the quit message; answers 0.
  virtual int Run() = 0;
  // One window more / fewer; the loop ends once no window is left.
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  // Runs the task on the GUI thread after a later dispatched message.
  virtual void PostTask(std::shared_ptr<IGuiTask> task) = 0;

 protected:
  IGuiLoop() = default;
  ~IGuiLoop() = default;
};

}  // namespace GuiFramework

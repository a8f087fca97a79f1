#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/testing/machine_test.h>
#include <winsim/testing/recording_window.h>
#include <winsim/user.h>

#include "log/testing/LogCapture.h"
#include "loop/HtmlGuiLoop.h"

namespace {

using winsim::testing::RecordingWindow;

class HtmlGuiLoopTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    log_.emplace(Log::Level::Trace);
  }
  void TearDown() override {
    log_.reset();
    MachineTest::TearDown();
  }

  // A window that holds a lock of the loop while it exists and hands its
  // WM_USER messages to `onUser`.
  std::unique_ptr<RecordingWindow> MakeWindow(std::function<void(HWND, WPARAM)> onUser = {}) {
    return std::make_unique<RecordingWindow>(
        [this, onUser](HWND window, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
          if (message == WM_CREATE) loop_->Lock();
          if (message == WM_DESTROY) loop_->UnLock();
          if (message == WM_USER && onUser) onUser(window, wParam);
          return std::nullopt;
        });
  }

  struct Task : GuiFramework::IGuiTask {
    Task(std::vector<std::string>& trace, std::string name, bool throws = false)
        : trace(trace), name(std::move(name)), throws(throws) {}
    void Execute() override {
      trace.push_back(name);
      if (throws) throw std::runtime_error("task " + name + " broke");
    }
    std::vector<std::string>& trace;
    std::string name;
    bool throws;
  };

  std::optional<LogCapture> log_;
  std::shared_ptr<GuiFramework::HtmlGuiLoop> loop_ = std::make_shared<GuiFramework::HtmlGuiLoop>();
};

TEST_F(HtmlGuiLoopTest, EndsOnceTheLastWindowIsGone) {
  auto first = MakeWindow();
  auto second = MakeWindow([](HWND window, WPARAM) { DestroyWindow(window); });
  PostMessageW(first->hwnd(), WM_CLOSE, 0, 0);
  PostMessageW(second->hwnd(), WM_USER, 0, 0);

  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_FALSE(IsWindow(first->hwnd()));
  EXPECT_FALSE(IsWindow(second->hwnd()));
  EXPECT_EQ(log_->Count("lock added, current lock counter = 2"), 1u);
  EXPECT_EQ(log_->Count("lock released, current lock counter = 1"), 1u);
  EXPECT_EQ(log_->Count("lock released, current lock counter = 0"), 1u);
  EXPECT_EQ(log_->Count("locks == 0, send quit message."), 1u);
}

TEST_F(HtmlGuiLoopTest, OneTaskRunsAfterEachDispatchedMessageAndFailuresAreLogged) {
  std::vector<std::string> trace;
  auto window = MakeWindow([&](HWND hwnd, WPARAM step) {
    trace.push_back("message " + std::to_string(step));
    if (step == 3) {
      loop_->PostTask(std::make_shared<Task>(trace, "posted while closing"));
      DestroyWindow(hwnd);
    }
  });
  loop_->PostTask(std::make_shared<Task>(trace, "first", true));
  loop_->PostTask(nullptr);
  loop_->PostTask(std::make_shared<Task>(trace, "second"));
  for (WPARAM step = 1; step <= 3; ++step) PostMessageW(window->hwnd(), WM_USER, step, 0);
  PostMessageW(window->hwnd(), WM_USER, 4, 0);

  EXPECT_EQ(loop_->Run(), 0);
  // The empty task took the second message's turn; nothing runs once no window is left.
  EXPECT_EQ(trace, (std::vector<std::string>{"message 1", "first", "message 2", "message 3"}));
  EXPECT_EQ(log_->Count("task first broke"), 1u);
}

TEST_F(HtmlGuiLoopTest, DestroyingWithWindowsCountedIsReported) {
  loop_->Lock();
  loop_->Lock();
  loop_.reset();
  EXPECT_EQ(log_->Count("error while termination the loop. locks=2"), 1u);
  EXPECT_EQ(log_->Count("destructor HtmlGuiLoop"), 1u);
}

}  // namespace

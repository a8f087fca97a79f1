#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <winsim/testing/machine_test.h>
#include <winsim/testing/recording_window.h>
#include <winsim/user.h>

#include "invoker/Invoker.h"
#include "log/testing/LogCapture.h"

namespace InvokerTesting {

// A view whose window runs the functions handed to it.
class View : public Common::Invoker<View> {
 public:
  HWND GetHwnd() const { return window_ ? window_->hwnd() : nullptr; }
  void CreateWindow() {
    window_ = std::make_unique<winsim::testing::RecordingWindow>(
        [this](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
          if (message != AsyncMessage()) return std::nullopt;
          DispatchAsync(wParam);
          return 0;
        });
  }
  void DestroyWindow() { window_.reset(); }

 private:
  std::unique_ptr<winsim::testing::RecordingWindow> window_;
};

}  // namespace InvokerTesting

namespace {

using InvokerTesting::View;

class InvokerTest : public winsim::testing::MachineTest {
 protected:
  // Dispatches this thread's messages until the quit message.
  static void RunUntilQuit() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  }
};

TEST_F(InvokerTest, RegistersItsMessageUnderTheOwnersName) {
  View view;
  EXPECT_EQ(view.AsyncMessage(),
            RegisterWindowMessageW(L"Common::Invoker<class InvokerTesting::View>::Invokerasync"));
}

TEST_F(InvokerTest, WorkersHandFunctionsToTheWindowThreadInOrder) {
  LogCapture log;
  View view;
  EXPECT_TRUE(view.InvokeRequired());  // no window yet, and nothing learnt
  view.CreateWindow();
  EXPECT_FALSE(view.InvokeRequired());

  const DWORD windowThread = GetCurrentThreadId();
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    EXPECT_EQ(GetCurrentThreadId(), windowThread);
    ran.push_back(std::move(name));
  };
  std::thread([&] {
    EXPECT_TRUE(view.InvokeRequired());
    view.BeginInvoke([&] {
      record("first");
      view.BeginInvoke([&] {
        record("queued while running");
        PostQuitMessage(0);
      });
    });
    view.BeginInvoke([&] {
      record("second");
      throw std::runtime_error("second broke");
    });
  }).join();
  RunUntilQuit();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "queued while running"}));
  EXPECT_EQ(log.Count("second broke"), 1u);
}

TEST_F(InvokerTest, FunctionsForADestroyedWindowNeverRunAndGoWithTheOwner) {
  auto token = std::make_shared<int>(0);
  {
    View view;
    view.CreateWindow();
    view.InvokeRequired();
    view.DestroyWindow();
    view.BeginInvoke([token] { ++*token; });
    PostQuitMessage(0);
    RunUntilQuit();
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(*token, 0);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(InvokerTest, FunctionsRunInsideAMessageBoxLoop) {
  SetSetting("/dialogs", R"([{"answer": "automation"}])");
  View view;
  view.CreateWindow();
  view.InvokeRequired();
  bool answered = false;
  view.BeginInvoke([&] {
    for (const auto& window : winsim::user::ListWindows())
      if (window.className == L"#32770") answered = winsim::user::AnswerMessageBox(window.window, IDCANCEL);
  });
  EXPECT_EQ(MessageBoxW(view.GetHwnd(), L"Waiting for the worker", L"Question", MB_OKCANCEL), IDCANCEL);
  EXPECT_TRUE(answered);
}

}  // namespace

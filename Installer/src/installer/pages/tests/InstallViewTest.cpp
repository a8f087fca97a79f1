// The install progress view between the installation presenter and the main
// frame: which of its calls come to the main frame on the GUI thread, whatever
// thread makes them, and what a new attempt asks of the frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include <winsim/testing/posted_messages.h>
#include <winsim/user.h>

#include "options/OptionsImpl.h"
#include "pages/IMainFarme.h"
#include "pages/InstallView.h"
#include "pages/PopupHost.h"
#include "views/HtmlCompositeView.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A main frame that records what reaches it and on which thread.
class RecordingFrame : public IMainFarme {
 public:
  // One recorded call: its name with the argument that matters, and the thread it arrived on.
  struct Call {
    std::string what;
    std::thread::id thread;
  };

  void ShowBalloon(Balloon_t type) override { Record(std::string("ShowBalloon ") + BalloonName(type)); }
  void CloseBalloon() override { Record("CloseBalloon"); }
  void Close() override { Record("Close"); }
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    Record("SetCurrentModeLabel " + std::to_string(info.type));
  }

  // The members from here to SetAutoUpdater leave no record, so the tests can tell nothing about
  // calls to them.
  void EnableCloseButton(bool) override {}
  void SetVisible(bool) override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return nullptr; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return false; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  // The frame never asks for a change of thread and runs posted functions in place, so a recorded
  // thread is the one the view itself chose.
  bool InvokeRequired() override { return false; }
  void BeginInvoke(boost::function<void()> function) override { function(); }

  // Returns a copy made under the lock, because a new attempt's worker may still be recording.
  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on the caller's thread, so the id taken here is that of the thread the call came in on.
  void Record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(what), std::this_thread::get_id()});
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
};

// The way the frame reaches the view, whose constructor takes none. The view context and the
// frame's own view are left empty.
class FrameHost : public IPopupHost {
 public:
  explicit FrameHost(std::shared_ptr<IMainFarme> frame) : frame_(std::move(frame)) {}
  GuiFramework::ViewContext GetViewContext() override { return {}; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return frame_; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return nullptr; }

 private:
  std::shared_ptr<IMainFarme> frame_;
};

// One call made from a worker thread and what should come of it.
struct ThreadCase {
  const char* name;
  std::function<void(InstallView&)> call;
  // The first calls the frame should record, in this order; later ones are allowed.
  std::vector<std::string> frameCalls;
  bool onGuiThread;  // else on the calling thread
  // Null when no log line is expected.
  const char* logged;
};

// Lets the test framework print a case by its name.
std::ostream& operator<<(std::ostream& out, const ThreadCase& c) {
  return out << c.name;
}

// The label is the exception among the cases: it goes straight to the frame on the worker, while
// the others wait for the GUI thread. A new attempt makes two frame calls, closing the old balloon
// before showing the progress one.
const ThreadCase kThreadCases[] = {
    {"AFailedBalloon",
     [](InstallView& view) { view.ShowBalloon(Balloon_t::Failed); },
     {"ShowBalloon Failed"},
     true,
     "ShowBalloon type:Failed"},
    {"TheEndOfTheRun", [](InstallView& view) { view.CloseMainWindow(); }, {"Close"}, true, nullptr},
    {"ANewAttempt",
     [](InstallView& view) { view.OnRety(); },
     {"CloseBalloon", "ShowBalloon Progress"},
     true,
     "RetryDownloadInstall"},
    {"ALabel",
     [](InstallView& view) {
       // The first number is the type, which the frame records as "SetCurrentModeLabel 4".
       view.SetCurrentModeLabel({4, 0, 30, 0, 0, L"main"});
     },
     {"SetCurrentModeLabel 4"},
     false,
     nullptr},
};

// Puts the view into a small composite window, whose message queue stands for the GUI thread; the
// test's own thread runs it through Pump.
class InstallViewTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Set before the view is made, because OnRety starts a real attempt with a worker of its own.
    SetSetting("/network/isolated", "true");
    storage->files[L"ui/main.htm"] =
        "<html><body><div class=\"frame-container\"><div id=\"frame-holder-1\"></div></div></body></html>";
    storage->files[L"ui/popup-silent.htm"] = "<html><body></body></html>";
    // Set before the view is built, so that the view can find the frame from its first call on.
    SetPopupHost(std::make_shared<FrameHost>(frame));
    window = std::make_unique<GuiFramework::HtmlCompositeView>(L"ui/main.htm", context);
    view = boost::make_shared<InstallView>(L"popup-silent.htm", context, InstallPresenterHost{});
    // Position 1 corresponds to the element frame-holder-1 in the page above.
    window->AddView(1, view);
  }
  // Undoes SetUp in reverse: the view goes before the window that holds it, and the popup host
  // after both. The options are process-wide, so without the Cleanup their properties would carry
  // over into the next test.
  void TearDown() override {
    view.reset();
    window.reset();
    SetPopupHost(nullptr);
    Options::OptionsImpl::Instance().Cleanup();
    ViewTest::TearDown();
  }

  // Runs the GUI thread's messages posted so far.
  void Pump() { winsim::testing::RunPostedMessages(window->GetHwnd()); }

  // Created with the fixture, so it already exists when SetUp hands it to the host.
  std::shared_ptr<RecordingFrame> frame = std::make_shared<RecordingFrame>();
  std::unique_ptr<GuiFramework::HtmlCompositeView> window;
  boost::shared_ptr<InstallView> view;
};

class InstallViewThreadTest : public InstallViewTest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(InstallViewThreadTest, AWorkersCallReachesTheFrameOnItsThread) {
  const ThreadCase& c = GetParam();
  std::thread::id worker;
  // The join comes before any check, so the worker's id can be read without a lock and the call
  // itself is known to have returned.
  std::thread([&] {
    worker = std::this_thread::get_id();
    c.call(*view);
  }).join();
  // Checked before Pump, while the posted work is still waiting; a label has already arrived by
  // now and is left out.
  if (c.onGuiThread) {
    EXPECT_TRUE(frame->Calls().empty()) << "nothing before the GUI thread runs it";
    if (c.logged) {
      EXPECT_EQ(log->Text().find(c.logged), std::string::npos) << "not logged on the worker";
    }
  }
  Pump();
  // A new attempt's own worker may report later; the call's effects come first.
  const auto recorded = frame->Calls();
  // At least as many, not exactly as many, since the new attempt's worker may add calls. The
  // assertion also keeps the loop below within the recorded ones.
  ASSERT_GE(recorded.size(), c.frameCalls.size());
  std::vector<std::string> calls;
  for (size_t i = 0; i < c.frameCalls.size(); ++i) {
    calls.push_back(recorded[i].what);
    // After Pump the GUI thread is this one; a call that is not handed over must carry the
    // worker's id.
    EXPECT_EQ(recorded[i].thread, c.onGuiThread ? std::this_thread::get_id() : worker) << recorded[i].what;
  }
  EXPECT_THAT(calls, ElementsAreArray(c.frameCalls));
  if (c.logged) {
    EXPECT_THAT(log->Text(), HasSubstr(c.logged));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, InstallViewThreadTest, ::testing::ValuesIn(kThreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new attempt builds its properties afresh.
TEST_F(InstallViewTest, ANewAttemptStartsFromFreshProperties) {
  // Stands for the error left behind by the failed attempt.
  Options::OptionsImpl::Instance().SetProperty(L"main", L"Installation failed.");
  view->OnRety();
  // OnRety was called on the GUI thread here, so its effects are complete without Pump.
  EXPECT_EQ(Options::OptionsImpl::Instance().GetPropertyCount(), 0u);
  const std::string text = log->Text();
  // Compares positions in the log: "Retry ..." has to come first. If it were absent, find would
  // return the largest value and the check would fail.
  EXPECT_LT(text.find("Retry ..."), text.find("RetryDownloadInstall")) << text;
}

}  // namespace
}  // namespace TrelisInstaller

// The close-applications page on its shipped page in the controller's main
// frame: which running applications it lists for the installed product, and
// where NEXT goes with and without closing them.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "PageFlow.h"
#include "controller/ViewHolderImpl.h"
#include "options/OptionsImpl.h"
#include "pages/CloseView.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

constexpr char kCloseApplicationsPage[] = "close-applications.htm";
constexpr wchar_t kWord[] = L"C:\\Program Files\\Microsoft Office\\winword.exe";
// Loaded into the simulated Word as a module; the creation application needs none, as it is the
// product's own program.
constexpr wchar_t kWordPlugin[] = L"C:\\Program Files\\Quorvel 20\\tessel-word-plugin.dll";
constexpr wchar_t kCreationApp[] = L"C:\\Program Files\\Quorvel 20\\tessel-app.exe";

// A running program of the machine, ended with the test.
class Running {
 public:
  explicit Running(const std::wstring& image, std::vector<std::wstring> modules = {}) {
    winsim::process::SimulatedProcess process;
    process.imagePath = image;
    process.modules = std::move(modules);
    handle_ = winsim::process::StartSimulatedProcess(process);
  }
  ~Running() {
    // Harmless for a program that the page has already ended: the handle stays valid until it is
    // closed here, which is also what lets IsRunning be asked after the end.
    TerminateProcess(handle_, 0);
    CloseHandle(handle_);
  }
  // A copy would terminate the program and close the same handle a second time.
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // A process handle is signalled once the process has ended, so a wait of zero milliseconds that
  // times out means that it still runs.
  bool IsRunning() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE handle_ = nullptr;
};

class ClosePageTest : public testing::PageFlowTest {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    StartFlow({{kCloseApplicationsPage, L"close-application",
                &testing::MakeTestedPage<CloseView, IPageSwitch, IRunRequests>}});
  }

  // The main module's package of `arch`, installed with the feature properties given.
  void InstallMain(const char* arch, const std::wstring& properties) {
    // For "x64" the name is "quorvel-20-startup-20.0.10.3187-x64.msi", and a file of that name
    // must lie in the packages' folder.
    const std::string name = std::string("quorvel-20-startup-20.0.10.3187-") + arch + ".msi";
    const std::wstring package = L"C:\\packages\\" + winsim::FromUtf8(name);
    std::filesystem::create_directories(Host(L"C:\\packages"));
    // The copy goes to the place that Host gives for the machine's path, while the installation
    // below is given the machine's path itself.
    std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + name, Host(package));
    ASSERT_EQ(MsiInstallProductW(package.c_str(), (properties + L" REBOOT=ReallySuppress").c_str()),
              ERROR_SUCCESS);
  }

  // Another thread's wait for the progress balloon that an installation
  // shows, minimized as a user does; true when one came.
  static std::future<bool> MinimizeBalloon() {
    // Runs beside the test's thread, which has to go on dispatching messages. Start it before the
    // step that leads to the installation, and ask for its result only after the messages have
    // been run.
    return std::async(std::launch::async, [] {
      const HWND balloon = testing::WaitForWindow("progress-text");
      if (balloon) winsim::ui::Click(balloon, "#minimize");
      return balloon != nullptr;
    });
  }

  // Throws std::bad_cast if the page of that name is not a CloseView.
  const CloseView& Page() const { return dynamic_cast<const CloseView&>(*ViewOf(kCloseApplicationsPage)); }

  // Runs the main window's messages until the log holds `needle`, for at most
  // the automation's time-out.
  bool PumpUntilLogged(const std::string& needle) {
    // GetMessageW blocks while the queue is empty, so a line that never comes would hang the test.
    // The guard thread posts this message after the time-out to wake the loop; a registered number
    // cannot collide with a message of the windows.
    const UINT giveUp = RegisterWindowMessageW(L"ClosePageTest give up");
    const HWND window = Window();
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread guard([window, giveUp, done] {
      if (WaitForSingleObject(done, static_cast<DWORD>(winsim::ui::AutomationTimeout().count())) ==
          WAIT_TIMEOUT)
        PostMessageW(window, giveUp, 0, 0);
    });
    MSG message{};
    // Looked up before the first wait: a line that is already there may be followed by no further
    // message.
    bool found = log->Count(needle) > 0;
    // A result of 0 is WM_QUIT and -1 an error; both end the loop, as does the guard's message,
    // which is not dispatched.
    while (!found && GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != giveUp) {
      DispatchMessageW(&message);
      found = log->Count(needle) > 0;
    }
    // Releases the guard early, as the join would otherwise last until the time-out. The event is
    // closed only after the join, because the guard waits on it.
    SetEvent(done);
    guard.join();
    CloseHandle(done);
    return found;
  }
};

TEST_F(ClosePageTest, TheHeadingAndBackFollowTheRun) {
  auto& options = Options::OptionsImpl::Instance();
  // The mode is set before each Show, because the page takes its heading from it when it is shown.
  // Showing the same page again must replace the state left by the mode before.
  options.SetExtraMode(ExtraMode_t::Repair);
  Show(kCloseApplicationsPage);
  EXPECT_EQ(ViewOf(kCloseApplicationsPage)->GetFrameElement().get_attr("viewState"), L"repair");
  EXPECT_TRUE(Visible(kCloseApplicationsPage, "#back"));
  EXPECT_FALSE(Visible(kCloseApplicationsPage, "#mainapp"));
  options.SetExtraMode(ExtraMode_t::Removal);
  Show(kCloseApplicationsPage);
  EXPECT_EQ(ViewOf(kCloseApplicationsPage)->GetFrameElement().get_attr("viewState"), L"remove");
  options.SetExtraMode(ExtraMode_t::Update);
  Show(kCloseApplicationsPage);
  // An update shares the heading of an installation; what sets it apart is the hidden way back.
  EXPECT_EQ(ViewOf(kCloseApplicationsPage)->GetFrameElement().get_attr("viewState"), L"install");
  EXPECT_FALSE(Visible(kCloseApplicationsPage, "#back")) << "an update cannot go back";
}

// The installed main product and a running Word: whether the page lists
// Word for closing.
struct ItemCase {
  const char* name;
  const char* machine;        // architecture of Windows
  const char* package;        // of the installed main module
  const wchar_t* properties;  // of its install
  bool listed;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosePageItemTest : public ClosePageTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ClosePageItemTest, WordIsListedWhenTheProductHasItsPlugin) {
  const ItemCase& c = GetParam();
  // Set before the package is installed, so that the installation and the page see the same
  // architecture.
  SetSetting("/architecture", std::string("\"") + c.machine + "\"");
  InstallMain(c.package, c.properties);
  // Word has the plugin loaded in every case, so whether it is listed depends on the installed
  // features alone.
  Running word(kWord, {kWordPlugin});
  Running creation(kCreationApp);
  Show(kCloseApplicationsPage);
  EXPECT_EQ(Visible(kCloseApplicationsPage, "#MSWord"), c.listed);
  EXPECT_TRUE(Visible(kCloseApplicationsPage, "#tesselapp"));
  EXPECT_FALSE(Visible(kCloseApplicationsPage, "#MSExcel"));
  // The order counts too: 8, the creation application, comes before 3, which is there only when
  // Word is listed.
  const std::vector<HostAppKind> kinds =
      c.listed ? std::vector<HostAppKind>{8, 3} : std::vector<HostAppKind>{8};
  EXPECT_EQ(Page().GetKinds(), kinds);
}

// Either of the two Word features is enough. Removing both takes Word off the list, while removing
// "word_feature" alone leaves "word_feature_x86" and keeps Word on it.
INSTANTIATE_TEST_SUITE_P(
    Products, ClosePageItemTest,
    ::testing::Values(ItemCase{"WithItsFeature", "x64", "x64", L"ADDLOCAL=ALL", true},
                      ItemCase{"WithoutItsFeature", "x64", "x64",
                               L"ADDLOCAL=ALL REMOVE=word_feature,word_feature_x86", false},
                      ItemCase{"WithIts32BitFeatureOn64BitWindows", "x64", "x64",
                               L"ADDLOCAL=ALL REMOVE=word_feature", true},
                      ItemCase{"A32BitProductOn32BitWindows", "x86", "x86", L"ADDLOCAL=ALL", true}),
    [](const auto& info) { return std::string(info.param.name); });

// NEXT with the product's creation application running: the user's choice
// in the force-close popup, or the box unticked.
struct CloseNextCase {
  const char* name;
  const char* button;  // in the force-close popup; null: the box is unticked and no popup comes
  // Whether the creation application must be gone at the end.
  bool ended;
  const char* install;  // the log line of the flow going on; null: the page stays
};

void PrintTo(const CloseNextCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosePageNextTest : public ClosePageTest, public ::testing::WithParamInterface<CloseNextCase> {};

TEST_P(ClosePageNextTest, GoesOnAsTheUserChose) {
  const CloseNextCase& c = GetParam();
  Running creation(kCreationApp);
  Show(kCloseApplicationsPage);
  std::future<bool> answered;
  if (c.button) {
    // Starts before NEXT is clicked, since the popup's answer has to come from another thread than
    // the one that shows it. The button's name is copied into the lambda.
    answered = std::async(std::launch::async, [button = c.button] {
      const HWND popup = testing::WaitForWindow("BtnClose");
      if (popup) winsim::ui::Click(popup, std::string("#") + button);
      return popup != nullptr;
    });
  } else {
    // The popup asks before applications are closed by force, so with the box unticked there is
    // nothing to answer.
    winsim::ui::Click(Window(), "#atomatically-close");
  }
  std::future<bool> balloon;
  if (c.install) balloon = MinimizeBalloon();
  winsim::ui::Click(Window(), "#next");
  if (c.button) {
    EXPECT_TRUE(answered.get());
  }
  if (c.install) {
    // The messages are run before the balloon's result is fetched: waiting for a future dispatches
    // none, so the flow could not go on in the meantime.
    EXPECT_TRUE(PumpUntilLogged(c.install)) << log->Text();
    EXPECT_TRUE(balloon.get());
    EXPECT_EQ(log->Count("Do Install, checkRunning: "), 1u);
  } else {
    // Runs whatever NEXT has posted, so an installation requested despite the cancel would be in
    // the log by now. The presenter must also have left its closing state, or a later NEXT would
    // do nothing.
    Pump();
    EXPECT_EQ(log->Count("Do Install"), 0u);
    EXPECT_FALSE(Page().GetPresenter()->IsClosing());
  }
  EXPECT_EQ(!creation.IsRunning(), c.ended);
}

// Closing by force ends the application and installs with the check for running ones. Unticked
// leaves it running and installs without the check, and Cancel does neither.
INSTANTIATE_TEST_SUITE_P(
    Choices, ClosePageNextTest,
    ::testing::Values(CloseNextCase{"ForceClose", "BtnClose", true, "Do Install, checkRunning: true"},
                      CloseNextCase{"Cancel", "BtnCancel", false, nullptr},
                      CloseNextCase{"Unticked", nullptr, false, "Do Install, checkRunning: false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClosePageTest, ASecondNextWhileClosingStartsNothing) {
  Show(kCloseApplicationsPage);
  std::future<bool> balloon = MinimizeBalloon();
  // No application runs here, so nothing has to be confirmed; both clicks are made before the test
  // runs the messages up to the installation.
  winsim::ui::Click(Window(), "#next");
  winsim::ui::Click(Window(), "#next");
  EXPECT_TRUE(PumpUntilLogged("Do Install, checkRunning: true")) << log->Text();
  EXPECT_TRUE(balloon.get());
  // Gives a second request the chance to show itself before the lines are counted.
  Pump();
  EXPECT_EQ(log->Count("Do Install, checkRunning: "), 1u);
}

TEST_F(ClosePageTest, InAnAutomaticUpdateTheUpdaterGoesOnInsteadOfAnInstallation) {
  Options::OptionsImpl::Instance().SetExtraMode(ExtraMode_t::AutoUpdate);
  Show(kCloseApplicationsPage);
  // Calls the presenter directly, without the button. In this mode the same call that otherwise
  // leads to "Do Install" must lead to the background line instead.
  Page().GetPresenter()->CloseApplications(false, {});
  EXPECT_TRUE(PumpUntilLogged("Continue in background")) << log->Text();
  EXPECT_EQ(log->Count("Do Install"), 0u) << log->Text();
}

TEST_F(ClosePageTest, TheInstallPageGoesOnWithACheckWhateverTheBox) {
  // Creates the page without showing it, since Page() needs it to exist while "popup-silent.htm"
  // is the one on the screen.
  ViewHolderImpl::Instance()->CreatePageView(kCloseApplicationsPage);
  Show("popup-silent.htm");
  std::future<bool> balloon = MinimizeBalloon();
  // The argument is false, and yet the line must say "checkRunning: true": with the install page
  // showing, the check is made regardless.
  Page().GetPresenter()->CloseApplications(false, {});
  EXPECT_TRUE(PumpUntilLogged("Do Install, checkRunning: true")) << log->Text();
  EXPECT_TRUE(balloon.get());
}

TEST_F(ClosePageTest, AnAutomaticUpdateGoesOnInTheBackground) {
  Options::OptionsImpl::Instance().SetExtraMode(ExtraMode_t::AutoUpdate);
  Show(kCloseApplicationsPage);
  // The same outcome as the direct call above, now by way of the page's own button and its closing
  // of applications.
  winsim::ui::Click(Window(), "#next");
  EXPECT_TRUE(PumpUntilLogged("Continue in background")) << log->Text();
  EXPECT_EQ(log->Count("Do Install"), 0u);
}

}  // namespace
}  // namespace TrelisInstaller

// Clicks on a page of the main window, on the window's chrome and in a dialog:
// the click lines in the log, the clicks the analytics document carries, and
// what reaches the page's own handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include <winsim/html.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

#include "SetupLogServer.h"
#include "options/OptionsImpl.h"
#include "pages/BaseCompositeView.h"
#include "pages/BaseHtmlView.h"
#include "pages/FrameView.h"
#include "pages/WindowPresenter.h"
#include "telemetry/StatImpl.h"
#include "views/testing/ViewsTesting.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

class IClickFixtureView {
 public:
  virtual ~IClickFixtureView() = default;
};

// The expected lines and clicks call the page "ClickFixture", a name found in this type and in its
// interface but not in FixtureView, so renaming them may change what the cases must expect.
class ClickFixturePresenter : public WindowPresenter<IClickFixtureView> {};

namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;

// The window's chrome lies outside the frame container. It has one button with an id and one with
// neither id nor class, which leaves nothing to report it by.
const char kReportingMain[] =
    R"(<html><head><style>body { min-width: 600px; min-height: 400px }</style></head><body>
<div class="main-container">
  <button class="close-btn" id="close">x</button>
  <p id="chrome-area"><button>unnamed</button></p>
  <div class="frame-container"><div id="frame-holder-1"></div></div>
</div></body></html>)";

// Each control can be identified in a different way: an id that names a link type, a class only, a
// "#" target, an address of its own, an address without an id, and a check box that changes its
// state.
const char kReportingPage[] = R"(<html><body>
<button id="Terms">Terms</button>
<button class="big-btn wide">Big</button>
<a id="EULA" href="#">EULA</a>
<a id="help" href="#">Help</a>
<a id="blog" href="https://blog.example.test/post">Blog</a>
<p id="bare"><a href="https://example.test/page">page</a></p>
<input type="checkbox" id="agree" />
</body></html>)";

const char kReportingPopup[] =
    R"(<html><head><style>body { min-width: 300px; min-height: 200px }</style></head><body>
<button id="yes">YES</button><a id="EULA" href="#">EULA</a>
</body></html>)";

class FixtureView : public FrameView<ClickFixturePresenter>, public IClickFixtureView {
 public:
  FixtureView(const std::wstring& pagePath, GuiFramework::ViewContext context)
      : FrameView(pagePath, context) {
    // Done in the constructor, so the presenter has its view before the page is shown.
    presenter_->SetView(this);
  }
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    // An event passes the handler once on its way down to the target and again on its way up.
    // Events with the SINKING bit are dropped, so each one is recorded once and with its plain
    // command number.
    if (!(params.cmd & html::SINKING)) handled.push_back(params.cmd);
    // Leaves the event unhandled, so recording it here does not stop it from going on.
    return 0;
  }
  std::vector<UINT> handled;
};

struct ClickCase {
  const char* name;
  bool inDialog;
  const char* selector;
  bool setValue;  // a value change instead of a click
  // The expected log lines in their order, each as the logging function's name and the text after
  // it.
  std::vector<std::string> lines;
  // The commands that reach the page's own handler; compared for the cases on the main window
  // only, since the dialog has no such page.
  std::vector<UINT> handled;
  const char* clicks;  // "<EULA>" and "<Terms>" stand for the links' addresses
};

std::ostream& operator<<(std::ostream& out, const ClickCase& c) {
  return out << c.name;
}

// A button gives two events, the press (1) and the click (0), and so two log lines, but one entry
// in the document; a link gives a single event, 128. In the chrome only the click is logged, and
// the page's handler sees nothing of it. A link to "#" gets no address unless its id names a link
// type: "help" has none, "EULA" has the one resolved for its type. Where nothing is to be
// reported, the document has no clicks at all, written as "null".
const ClickCase kCases[] = {
    {"ButtonWithLinkId",
     false,
     "#Terms",
     false,
     {"OnBehaviorEvent: CLICK cmd:1 ClickFixture src:welcome.htm #Terms",
      "OnBehaviorEvent: CLICK cmd:0 ClickFixture src:welcome.htm #Terms"},
     {1, 0},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"Terms","linkId":6,"linkName":"Terms",
         "url":"<Terms>"}])"},
    {"LinkWithLinkId",
     false,
     "#EULA",
     false,
     {"OnBehaviorEvent: CLICK cmd:128 ClickFixture src:welcome.htm #EULA"},
     {128},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"EULA","linkId":4,"linkName":"EULA",
         "url":"<EULA>"}])"},
    {"LinkWithHrefOnly",
     false,
     "#bare > a",
     false,
     {"OnBehaviorEvent: CLICK cmd:128 ClickFixture src:welcome.htm url:https://example.test/page"},
     {128},
     R"([{"view":"ClickFixture","src":"welcome.htm","url":"https://example.test/page"}])"},
    {"LinkToHashHasNoAddress",
     false,
     "#help",
     false,
     {"OnBehaviorEvent: CLICK cmd:128 ClickFixture src:welcome.htm #help"},
     {128},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"help"}])"},
    {"LinkWithOwnAddress",
     false,
     "#blog",
     false,
     {"OnBehaviorEvent: CLICK cmd:128 ClickFixture src:welcome.htm #blog"},
     {128},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"blog","url":"https://blog.example.test/post"}])"},
    {"ButtonByItsClassText",
     false,
     ".big-btn",
     false,
     {"OnBehaviorEvent: CLICK cmd:1 ClickFixture src:welcome.htm #big-btn wide",
      "OnBehaviorEvent: CLICK cmd:0 ClickFixture src:welcome.htm #big-btn wide"},
     {1, 0},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"big-btn wide"}])"},
    {"StateChangeOnlyReachesThePage", false, "#agree", true, {}, {2}, "null"},
    {"ChromeForTheCurrentPage",
     false,
     "#close",
     false,
     {"HandleEvent: CLICK cmd:0 CompositeView/ClickFixture src:welcome.htm #close"},
     {},
     R"([{"view":"ClickFixture","src":"welcome.htm","ctrl":"close"}])"},
    {"ChromeWithoutIdOrClass", false, "#chrome-area > button", false, {}, {}, "null"},
    {"DialogButton",
     true,
     "#yes",
     false,
     {"HandleEvent: CLICK cmd:1 ConfirmExit src:ui/popup.htm #yes",
      "HandleEvent: CLICK cmd:0 ConfirmExit src:ui/popup.htm #yes"},
     {},
     R"([{"view":"ConfirmExit","src":"ui/popup.htm","ctrl":"yes"}])"},
    {"DialogLink",
     true,
     "#EULA",
     false,
     {"HandleEvent: CLICK cmd:128 ConfirmExit src:ui/popup.htm #EULA"},
     {},
     R"([{"view":"ConfirmExit","src":"ui/popup.htm","ctrl":"EULA","linkId":4,"linkName":"EULA","url":"<EULA>"}])"},
};

class ClickReportTest : public GuiFramework::testing::ViewTest,
                        public ::testing::WithParamInterface<ClickCase> {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    storage->files[L"ui/main.htm"] = kReportingMain;
    storage->files[L"ui/welcome.htm"] = kReportingPage;
    storage->files[L"ui/popup.htm"] = kReportingPopup;
    // The server is made before the statistics start and goes only after their release in
    // TearDown, so it is there for as long as they may send. Waiting for the initialization keeps
    // it from overlapping with the clicks.
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    StatImpl::Instance().InitStatistics(1, L"");
    StatImpl::Instance().WaitForInit();
  }
  void TearDown() override {
    // The statistics and the options are single instances shared by all tests of the process, so
    // what one case recorded must not reach the next.
    StatImpl::Instance().Release();
    Options::OptionsImpl::Instance().Cleanup();
    server_.reset();
    ViewTest::TearDown();
  }

  // Dispatches the thread's messages until those posted so far are handled.
  static void Pump(HWND window) { winsim::testing::RunPostedMessages(window); }

  void Act(HWND window, const ClickCase& c) {
    if (c.setValue) {
      // For the check box this ticks it, which raises a state change and no click.
      winsim::ui::SetValue(window, c.selector, L"1");
    } else {
      winsim::ui::Click(window, c.selector);
    }
  }

  // "function: CLICK ..." of every click line.
  std::vector<std::string> ClickLines() const {
    std::vector<std::string> lines;
    // A named copy is needed, because the regex iterators point into the string and must not
    // outlive it.
    const std::string text = log->Text();
    // The first group is the function's name in the last brackets, the second the text from CLICK
    // to the end of the line: "][HandleEvent]: CLICK cmd:0" becomes "HandleEvent: CLICK cmd:0".
    const std::regex line(R"(\]\[(\w+)\]: (CLICK [^\r\n]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      lines.push_back((*it)[1].str() + ": " + (*it)[2].str());
    return lines;
  }

  // The clicks of the run's analytics document, without their times.
  json SentClicks() {
    StatImpl::Instance().Send(true);
    const auto posts = server_->Posts();
    // A string equals none of the expected values, which are arrays or null, so a missing or a
    // second document fails the comparison with a readable text.
    if (posts.size() != 1) return "no document";
    // A document without "clicks" gives null, over which the loop below makes no step. The times
    // are removed because they differ from run to run.
    json clicks = json::parse(posts[0])[0]["setup"]["event"].value("clicks", json());
    for (auto& click : clicks) click.erase("eventTime");
    return clicks;
  }

  static json Expected(const char* text) {
    std::string expected = text;
    // The addresses come from the same data the installer uses, so the cases need not repeat them.
    // Only the first place of each name is replaced, which is enough as no case has more than one.
    for (const auto& [name, type] :
         {std::pair{"<EULA>", LinkType::EULA}, std::pair{"<Terms>", LinkType::Terms}})
      if (const auto at = expected.find(name); at != std::string::npos)
        expected.replace(at, std::strlen(name),
                         winsim::ToUtf8(WebDownloaderData::Instance().Impl().GetLink(type)));
    return json::parse(expected);
  }

  std::unique_ptr<analytics_test::SetupLogServer> server_;
};

TEST_P(ClickReportTest, LogsAndReportsOnce) {
  const ClickCase& c = GetParam();
  // With an empty address the checks of the link's url would prove nothing.
  ASSERT_FALSE(WebDownloaderData::Instance().Impl().GetLink(LinkType::EULA).empty());
  if (c.inDialog) {
    // The dialog takes its view name as an argument, which is the "ConfirmExit" of the expected
    // lines.
    BaseHtmlView dialog(L"ui/popup.htm", "ConfirmExit", context);
    dialog.InitializeComplete();
    Act(dialog.GetHwnd(), c);
  } else {
    BaseCompositeView window(L"ui/main.htm", context);
    auto page = boost::shared_ptr<FixtureView>(new FixtureView(L"welcome.htm", context));
    window.AddView(1, page);
    window.InitializeComplete();
    window.ShowView(page);
    // Runs the messages that showing the page has posted. The check after it makes sure that the
    // page is the current one, since clicks in the chrome are reported under the current page's
    // name.
    Pump(window.GetHwnd());
    ASSERT_EQ(window.GetCurrentView(), page);
    Act(window.GetHwnd(), c);
    EXPECT_THAT(page->handled, ElementsAreArray(c.handled));
  }
  // Compares the whole list in order, so an additional line fails as well as a missing one.
  EXPECT_THAT(ClickLines(), ElementsAreArray(c.lines));
  EXPECT_EQ(SentClicks(), Expected(c.clicks));
}

INSTANTIATE_TEST_SUITE_P(Clicks, ClickReportTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller

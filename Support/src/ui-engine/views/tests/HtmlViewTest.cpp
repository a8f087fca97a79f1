#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <winsim/html.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "views/HtmlView.h"
#include "views/IHtmlLocalizer.h"
#include "views/SendExitStrategy.h"
#include "views/testing/ViewsTesting.h"

namespace GuiFramework {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char kFixtureWindow[] = R"(<html><head><title>Fixture window</title>
<link rel="stylesheet" href="styles/main.css"></head>
<body role="window-caption" style="min-width: 400px; min-height: 300px">
<p #caption-text>drag here</p>
<div non-caption-area><button #ok>OK</button></div>
</body></html>)";

const char kClosable[] = R"(<html><body><div .main-container>
<button .close-btn #first>x</button><p>text</p><button .close-btn #second>x</button></div>
<button .close-btn #outside>x</button></body></html>)";

// A view that records its behaviour events and may refuse to close.
class RecordingView : public HtmlView {
 public:
  using HtmlView::HtmlView;
  bool OnClose() override { return allowClose; }
  std::vector<std::wstring> events;
  bool allowClose = true;

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override {
    if (params.cmd & html::SINKING) return 0;
    std::wstring id;
    html::GetAttributeByName(params.heTarget, "id", &id, nullptr);
    events.push_back(std::to_wstring(params.cmd) + L" " + id);
    return 0;
  }
};

class OrderStrategy : public HtmlViewStrategyDummy {
 public:
  OrderStrategy(UINT priority, std::vector<UINT>* order) : priority_(priority), order_(order) {}
  UINT GetPriority() override { return priority_; }
  LRESULT OnWindowMessage(HWND, UINT message, WPARAM, LPARAM, BOOL*) override {
    if (message == WM_USER + 7) order_->push_back(priority_);
    return 0;
  }
  bool OnAttach(HWND) override {
    ++attached;
    return true;
  }
  int attached = 0;

 private:
  UINT priority_;
  std::vector<UINT>* order_;
};

class RecordingPageLocalizer : public IHtmlLocalizer {
 public:
  void Localize(std::shared_ptr<ILocale> locale, IView* view) override {
    calls.push_back(locale->GetLangId());
  }
  void LocalizeSubtree(std::shared_ptr<ILocale>, IView*, const cppQuery::element_set&) override {}
  std::vector<std::wstring> calls;
};

class HtmlViewTest : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    storage->files[L"ui/main.htm"] = kFixtureWindow;
    storage->files[L"ui/styles/main.css"] = "p { color: red }";
    storage->files[L"ui/closable.htm"] = kClosable;
    storage->files[L"ui/one-byte.css"] = "x";
    storage->files[L"ui/empty.css"] = "";
  }

  // Dispatches the thread's messages until those posted so far are handled.
  static void Pump(HWND window) { winsim::testing::RunPostedMessages(window); }
};

TEST_F(HtmlViewTest, LoadsItsPageAndAnswersFileRequestsFromTheStorage) {
  RecordingView view(L"ui/main.htm", context);
  EXPECT_THAT(storage->requests, ElementsAre(L"ui/main.htm", L"ui/styles/main.css"));

  struct Case {
    const wchar_t* uri;
    UINT answer;
    const wchar_t* storagePath;  // null: nothing read
  };
  const Case cases[] = {
      {L"", 1, nullptr},
      {L"HTTPS://example.com/page.htm", 0, nullptr},
      {L"http://example.com/page.htm", 0, nullptr},
      {L"Sciter:debug-peer.tis", 0, nullptr},
      {L"app://base/ui/one-byte.css", 1, L"ui/one-byte.css"},
      {L"app://base/./ui/one-byte.css", 0, L"/ui/one-byte.css"},
      {L"APP://BASE/ui/one-byte.css", 0, L"APP://BASE/ui/one-byte.css"},
      {L"app://base/ui/empty.css", 0, L"ui/empty.css"},
      {L"app://base/ui/missing.css", 0, L"ui/missing.css"},
  };
  for (const Case& c : cases) {
    storage->requests.clear();
    html::LoadDataNotification request{};
    request.code = html::SC_LOAD_DATA;
    request.hwnd = view.GetHwnd();
    request.uri = c.uri;
    EXPECT_EQ(view.OnLoadData(request), c.answer) << c.uri;
    if (c.storagePath) {
      EXPECT_THAT(storage->requests, ElementsAre(c.storagePath)) << c.uri;
    } else {
      EXPECT_TRUE(storage->requests.empty()) << c.uri;
    }
  }
  EXPECT_EQ(log->Count("empty file"), 4u);
}

TEST_F(HtmlViewTest, PlacesItselfByThePageAndTakesItsTitle) {
  SetSetting("/monitors", R"([{"rect": {"left": 0, "top": 0, "right": 1920, "bottom": 1080},
                               "workArea": {"left": 100, "top": 50, "right": 1380, "bottom": 1050}}])");
  RecordingView view(L"ui/main.htm", context);
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(view.GetHwnd(), &rect));
  // (1280 - 400) / 2 and (1000 - 300) / 2, without the work area's origin.
  EXPECT_EQ(rect, (RECT{440, 350, 840, 650}));
  std::ostringstream line;
  line << "SetWindowPos(" << view.GetHwnd() << ", 0, 440, 350, 400, 300);";
  EXPECT_EQ(log->Count(line.str()), 1u) << log->Text();
  EXPECT_EQ(winsim::user::ListWindows().back().title, L"Fixture window");
  EXPECT_EQ(winsim::user::ListWindows().back().className, L"GuiFramework::HtmlView");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(view.GetHwnd(), GWL_STYLE)), 0x860F0000u);
  EXPECT_FALSE(IsWindowVisible(view.GetHwnd())) << "shown only by InitializeComplete or Show";
  view.InitializeComplete();
  EXPECT_TRUE(IsWindowVisible(view.GetHwnd()));

  // A page that is not in the storage gives a blank window with the default title.
  RecordingView blank(L"ui/absent.htm", context);
  ASSERT_TRUE(IsWindow(blank.GetHwnd()));
  EXPECT_TRUE(blank.select("body p").empty());
  EXPECT_EQ(winsim::user::ListWindows().back().title, L"SciterViewTitle");
}

TEST_F(HtmlViewTest, ClicksReachThePageOutsideTheCaptionOnly) {
  RecordingView view(L"ui/main.htm", context);
  view.InitializeComplete();
  EXPECT_THAT(view.events, ElementsAre(L"17 ")) << "the first show";
  view.events.clear();
  winsim::ui::Click(view.GetHwnd(), "#ok");
  // Visibility notices the click's pumping delivers are not the click's.
  std::erase(view.events, L"17 ");
  EXPECT_THAT(view.events, ElementsAre(L"1 ok", L"0 ok"));
  view.events.clear();
  EXPECT_THROW(winsim::ui::Click(view.GetHwnd(), "#caption-text"), winsim::ui::AutomationError);
  std::erase(view.events, L"17 ");
  EXPECT_TRUE(view.events.empty());
}

TEST_F(HtmlViewTest, CloseRequestsAndTheGuiLoop) {
  auto view = std::make_unique<RecordingView>(L"ui/main.htm", context);
  const HWND hwnd = view->GetHwnd();
  view->allowClose = false;
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));

  // The window holds the loop until it is closed.
  view->allowClose = true;
  view->Close();
  EXPECT_TRUE(IsWindow(hwnd)) << "Close only posts";
  EXPECT_EQ(loop->Run(), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(view->GetHwnd(), nullptr);
  EXPECT_EQ(log->Count("recive WM_DESTROY unlock gui loop"), 1u);
  // Later messages reach no destroyed window.
  view.reset();
  EXPECT_EQ(log->Count("destructor HtmlView"), 1u);
}

TEST_F(HtmlViewTest, SendExitStrategyTurnsTheCloseRequestIntoClicks) {
  RecordingView view(L"ui/closable.htm", context);
  view.AddStrategy(std::make_shared<SendExitStrategy>(&view));
  const HWND hwnd = view.GetHwnd();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(view.events.empty()) << "the clicks are posted";
  Pump(hwnd);
  EXPECT_THAT(view.events, ElementsAre(L"0 first", L"0 second"));

  SendMessageW(hwnd, WM_CLOSE, 1, 0);
  EXPECT_FALSE(IsWindow(hwnd)) << "a program's close passes";

  // Without close buttons inside ".main-container" the window closes.
  RecordingView plain(L"ui/main.htm", context);
  plain.AddStrategy(std::make_shared<SendExitStrategy>(&plain));
  SendMessageW(plain.GetHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(plain.GetHwnd(), nullptr);
}

TEST_F(HtmlViewTest, StrategiesRunByPriorityAndAttach) {
  RecordingView view(L"ui/main.htm", context);
  std::vector<UINT> order;
  auto low = std::make_shared<OrderStrategy>(1, &order);
  auto high = std::make_shared<OrderStrategy>(5, &order);
  view.AddStrategy(low);
  view.AddStrategy(high);
  EXPECT_EQ(low->attached, 1);
  SendMessageW(view.GetHwnd(), WM_USER + 7, 0, 0);
  EXPECT_THAT(order, ElementsAre(5u, 1u));
  view.InitializeComplete();
  EXPECT_EQ(low->attached, 2);
  EXPECT_EQ(high->attached, 2);
}

TEST_F(HtmlViewTest, TranslatesWhenALanguageIsCurrentAndSkipsWithAWarningOtherwise) {
  auto localizer = std::make_shared<testing::FakeLocalizer>();
  auto pages = std::make_shared<RecordingPageLocalizer>();
  localizer->AddLanguage(0, L"en", {});
  localizer->AddLanguage(1, L"fr", {});
  context.localizer = localizer;
  context.htmlLocalizer = pages;
  {
    RecordingView view(L"ui/main.htm", context);
    EXPECT_TRUE(localizer->IsLoaded());
    EXPECT_TRUE(pages->calls.empty());
    EXPECT_EQ(log->Count("no current language"), 1u);
  }
  localizer->SetLocaleId(0);
  RecordingView view(L"ui/main.htm", context);
  localizer->SetLocaleId(1);
  EXPECT_THAT(pages->calls, ElementsAre(L"en", L"fr"));
}

TEST_F(HtmlViewTest, AViewReleasedOnAnotherThreadLeavesItsWindowToItsThread) {
  auto view = std::make_unique<RecordingView>(L"ui/main.htm", context);
  const HWND hwnd = view->GetHwnd();
  bool ranOnGuiThread = false;
  const DWORD guiThread = GetCurrentThreadId();
  std::thread([&] {
    ASSERT_TRUE(view->InvokeRequired());
    view->BeginInvoke([&] { ranOnGuiThread = GetCurrentThreadId() == guiThread; });
    view.reset();
  }).join();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(loop->Run(), 0) << "the window goes and releases its lock";
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(ranOnGuiThread) << "calls of a released view are dropped";
}

// The view's own members outlive every message of its thread: released on
// another thread, a view made with MakeView is deleted on its own.
TEST_F(HtmlViewTest, AViewMadeWithMakeViewIsDeletedOnItsOwnThread) {
  struct TrackingView : RecordingView {
    TrackingView(const std::wstring& page, const ViewContext& context, DWORD* deletedOn)
        : RecordingView(page, context), deletedOn(deletedOn) {}
    ~TrackingView() override { *deletedOn = GetCurrentThreadId(); }
    DWORD* deletedOn;
  };
  DWORD deletedOn = 0;
  auto view = MakeView<TrackingView>(L"ui/main.htm", context, &deletedOn);
  view->InitializeComplete();
  const HWND hwnd = view->GetHwnd();
  winsim::ui::Click(hwnd, "#ok");
  bool ranAfterRelease = false;
  std::thread([owner = std::move(view), &ranAfterRelease]() mutable {
    owner->BeginInvoke([&ranAfterRelease] { ranAfterRelease = true; });
    owner.reset();
  }).join();
  EXPECT_EQ(deletedOn, 0u) << "not on the releasing thread";
  EXPECT_TRUE(IsWindow(hwnd));

  EXPECT_EQ(loop->Run(), 0) << "the view goes with its window, which releases its lock";
  EXPECT_EQ(deletedOn, GetCurrentThreadId());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(ranAfterRelease) << "calls handed over to a released view are dropped";
}

// A view whose window ended first is deleted where its last owner lets go.
TEST_F(HtmlViewTest, AViewMadeWithMakeViewWhoseWindowEndedIsDeletedAtOnce) {
  auto view = MakeView<RecordingView>(L"ui/main.htm", context);
  view->Close();
  EXPECT_EQ(loop->Run(), 0);
  std::thread([owner = std::move(view)]() mutable { owner.reset(); }).join();
  EXPECT_EQ(log->Count("destructor HtmlView"), 1u);
}

}  // namespace
}  // namespace GuiFramework

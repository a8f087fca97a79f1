/*
 * Drives a real engine window the way a user or a test script would, through the ui automation
 * calls, and checks which behaviour events reach the handlers, in what order and on which thread.
 * Open builds the window on the calling thread, so tests that need a separate window thread call
 * it from there and hand the window's handle back through a promise. The later tests compare the
 * JSON dump with the engine's own answers and check how a request ends when the window is busy,
 * gone or inside a modal loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <winsim/html.h>
#include <winsim/sync.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/html_page.h>
#include <winsim/testing/machine_test.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

namespace html {
namespace {

using winsim::testing::CreateEngineWindow;
using winsim::testing::HtmlPage;
using winsim::testing::IdOf;
using winsim::ui::AutomationError;

// The body acts as the window's caption, and the two non-caption-area blocks take their content
// out of it. #caption-text lies outside both, so a click on it is refused. #off and #gone provide
// the disabled and the hidden case.
const char kControlsMain[] = R"(<html><body role="window-caption" #outer>
<p #caption-text>drag here</p>
<div non-caption-area><frame src="page.htm"></frame></div>
<div non-caption-area #controls>
<input type="checkbox" #box><a #link href="eula.htm">EULA</a><button #off disabled>off</button>
<button #gone style="visibility:collapse">gone</button><input #text value="ab" type="integer">
<select #lang><option value="0" selected>English</option><option value="1">French</option></select>
<textarea #notes>x</textarea>
</div></body></html>)";
const char kControlsPage[] = R"(<html><body #page-body><button #Next>NEXT</button></body></html>)";

// Records bubbling behaviour events with the thread they ran on.
struct ThreadRecorder : EventHandler {
  std::vector<std::wstring> events;
  std::vector<DWORD> threads;
  bool OnEvent(HELEMENT, BehaviorEventParams& params) override {
    // Each event passes a handler twice, sinking and bubbling; dropping the first pass leaves one
    // entry per event.
    if (params.cmd & SINKING) return false;
    events.push_back(std::to_wstring(params.cmd) + L" " + IdOf(params.heTarget));
    threads.push_back(GetCurrentThreadId());
    // Never claims the event, so the one recorded at the frame's body still reaches the window.
    return false;
  }
};

class InputTest : public winsim::testing::MachineTest {
 protected:
  // Declared before the page, so they are still alive while the page goes and detaches them.
  ThreadRecorder window, frameBody;
  std::unique_ptr<HtmlPage> page;

  // The window belongs to the thread that calls this. A failed assertion leaves only this
  // function, not the test that called it.
  void Open() {
    HWND hwnd = CreateEngineWindow();
    ASSERT_NE(hwnd, nullptr);
    page = std::make_unique<HtmlPage>(
        std::map<std::wstring, std::string>{{L"main.htm", kControlsMain}, {L"page.htm", kControlsPage}},
        hwnd);
    // Attached before loading, so the window's handler is in place for whatever the load itself
    // sends.
    WindowAttachEventHandler(hwnd, &EventHandler::Proc, &window, HANDLE_ALL);
    page->Load(L"main.htm");
    HELEMENT frameRoot = nullptr;
    GetNthChild(page->One("frame"), 0, &frameRoot);
    AttachEventHandler(page->One("#page-body", frameRoot), &EventHandler::Proc, &frameBody);
  }
  void TearDown() override {
    // The page and its window must go before the simulated machine under them is taken down; if
    // the test has already reset the page, this does nothing.
    page.reset();
    MachineTest::TearDown();
  }
};

TEST_F(InputTest, ClicksGoThroughTheWindowProcedure) {
  Open();
  struct Case {
    const char* selector;
    std::vector<std::wstring> events;  // at the window handler
    const char* error;
  };
  // Automation finds #Next inside the frame without being given the frame's root. A click on an
  // option is reported for the select, here "5 lang", not for the option. In the error cases the
  // empty list demands that no event was sent at all.
  const Case cases[] = {
      {"#Next", {L"1 Next", L"0 Next"}, nullptr},
      {"#box", {L"1 box", L"0 box"}, nullptr},
      {"#link", {L"128 link"}, nullptr},
      {"#lang > option[value='1']", {L"5 lang"}, nullptr},
      {"#off", {}, "\"#off\" is disabled"},
      {"#gone", {}, "\"#gone\" is hidden"},
      {"#caption-text", {}, "\"#caption-text\" is part of the window's caption"},
      {"#missing", {}, "no element matches \"#missing\""},
  };
  for (const Case& c : cases) {
    // Without this, events of the previous case would fail the comparison.
    window.events.clear();
    if (c.error) {
      try {
        winsim::ui::Click(page->hwnd(), c.selector);
        // Reached only when the click did not throw.
        ADD_FAILURE() << c.selector;
      } catch (const AutomationError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      winsim::ui::Click(page->hwnd(), c.selector);
    }
    EXPECT_EQ(window.events, c.events) << c.selector;
  }
  // This list is not cleared between cases, so it also proves that clicks outside the frame never
  // pass through the frame's body.
  EXPECT_EQ(frameBody.events, (std::vector<std::wstring>{L"1 Next", L"0 Next"}));
  UINT state = 0;
  GetElementState(page->One("#box"), &state);
  EXPECT_EQ(state & STATE_CHECKED, STATE_CHECKED);
}

TEST_F(InputTest, TheFirstShowAndVisibilityChangesAreVisualStatusChanges) {
  Open();
  ShowWindow(page->hwnd(), SW_SHOW);
  // The root has no id, which leaves nothing after the space.
  EXPECT_EQ(window.events, (std::vector<std::wstring>{L"17 "})) << "sent to the root on the first show";
  ShowWindow(page->hwnd(), SW_HIDE);
  ShowWindow(page->hwnd(), SW_SHOW);
  // The list was not cleared, so a second entry would show that hiding and showing again had sent
  // another event.
  EXPECT_EQ(window.events.size(), 1u) << "only the first show";

  window.events.clear();
  // Of these five calls three change visibility: the first collapse, the link's display and the
  // removal of the collapse. The repeated collapse and the colour must post nothing.
  ASSERT_EQ(SetStyleAttribute(page->One("#box"), "visibility", L"collapse"), DOM_OK);
  ASSERT_EQ(SetStyleAttribute(page->One("#box"), "visibility", L"collapse"), DOM_OK);
  ASSERT_EQ(SetStyleAttribute(page->One("#box"), "color", L"red"), DOM_OK);
  ASSERT_EQ(SetStyleAttribute(page->One("#link"), "display", L"none"), DOM_OK);
  ASSERT_EQ(SetStyleAttribute(page->One("#box"), "visibility", nullptr), DOM_OK);
  EXPECT_TRUE(window.events.empty()) << "posted, not sent";
  // Everything posted so far arrives before the marker.
  const UINT marker = RegisterWindowMessageW(L"InputTest marker");
  // Posted messages are taken in the order they were posted, so the marker comes out behind the
  // events. The loop stops at it without dispatching it.
  PostMessageW(page->hwnd(), marker, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != marker) DispatchMessageW(&msg);
  EXPECT_EQ(window.events, (std::vector<std::wstring>{L"17 box", L"17 link", L"17 box"}))
      << "one for each change of visibility, none for the same value or another property";
}

TEST_F(InputTest, ValuesKeysAndPostedEventsArriveAsInput) {
  Open();
  winsim::ui::SetValue(page->hwnd(), "#lang", L"1");
  // Traced on the initial "ab": 1 gives "ab1", x is refused by the integer input, 2 gives "ab12",
  // {BACK} returns to "ab1" and 3 ends at "ab13". The refused key sends no event, which leaves
  // four for five keys.
  winsim::ui::PressKeys(page->hwnd(), "#text", L"1x2{BACK}3");
  EXPECT_EQ(window.events,
            (std::vector<std::wstring>{L"5 lang", L"4 text", L"4 text", L"4 text", L"4 text"}));
  Value value;
  GetValue(page->One("#text"), &value);
  EXPECT_EQ(value, Value{std::wstring(L"ab13")});
  GetValue(page->One("#lang"), &value);
  EXPECT_EQ(value, Value{1});

  winsim::ui::PressKeys(page->hwnd(), "#notes", L"a{ENTER}b");
  // A single-line input must ignore Enter; its value is compared again below.
  winsim::ui::PressKeys(page->hwnd(), "#text", L"{ENTER}");
  GetValue(page->One("#notes"), &value);
  EXPECT_EQ(value, Value{std::wstring(L"xa\nb")}) << "Enter breaks the line of a text area";
  GetValue(page->One("#text"), &value);
  EXPECT_EQ(value, Value{std::wstring(L"ab13")}) << "and of nothing else";

  window.events.clear();
  ASSERT_EQ(PostEvent(page->One("#box"), BUTTON_CLICK, nullptr, BY_MOUSE_CLICK), DOM_OK);
  EXPECT_TRUE(window.events.empty());
  MSG msg;
  // The posted event must be the first message taken from the queue, since just one is dispatched
  // before the check.
  ASSERT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  DispatchMessageW(&msg);
  EXPECT_EQ(window.events, (std::vector<std::wstring>{L"0 box"}));

  const std::string text = winsim::ui::Dump(page->hwnd());
  auto dump = nlohmann::json::parse(text);
  // Parsing and writing again with an indent of one must give the same text, so both the order of
  // the keys and the spacing have to match the library's.
  EXPECT_EQ(text, dump.dump(1)) << "laid out as the library lays it out";
  EXPECT_EQ(dump["document"]["tag"], "html");
  EXPECT_NE(dump.dump().find(R"("document":{"children")"), std::string::npos);  // the frame's document
  EXPECT_NE(dump.dump().find(R"("value":"ab13")"), std::string::npos);
}

// Follows the deepest path of the dump with a loop and counts its nodes, to prove that nothing was
// left out far down.
TEST_F(InputTest, ADeepPageWithDeepFramesIsDumpedWhole) {
  HWND hwnd = CreateEngineWindow();
  ASSERT_NE(hwnd, nullptr);
  constexpr int kLevels = 500;
  constexpr int kFrames = 8;
  page = std::make_unique<HtmlPage>(winsim::testing::ChainedDeepFrames("f", kFrames, kLevels, ""), hwnd);
  page->Load(L"f0.htm");
  const auto dump = nlohmann::json::parse(winsim::ui::Dump(hwnd));
  int depth = 0;
  // Takes the last child where there are children and otherwise steps into a frame's document; a
  // node with neither ends the walk.
  for (const nlohmann::json* node = &dump["document"];;) {
    ++depth;
    if (node->contains("children"))
      node = &(*node)["children"].back();
    else if (node->contains("document"))
      node = &(*node)["document"];
    else
      break;
  }
  // Each page adds html, body, 500 divs and a frame, 503 levels; the last page has no frame, so 8
  // * 503 - 1 = 4023.
  EXPECT_EQ(depth, kFrames * (kLevels + 2 + 1) - 1) << "html, body, the divs and the frame of every page";
}

// The dump hands visibility down its walk; it agrees with the element's own
// answer, which looks up through the ancestors.
TEST_F(InputTest, TheDumpShowsEveryElementAsTheEngineAnswers) {
  HWND hwnd = CreateEngineWindow();
  ASSERT_NE(hwnd, nullptr);
  // Mixes hidden, collapsed and undisplayed ancestors with descendants that set visibility back to
  // visible, inherit it or say nothing. The test demands that both answers agree and does not
  // state which elements are visible.
  page = std::make_unique<HtmlPage>(std::map<std::wstring, std::string>{{L"page.htm", R"(<html><head><style>
  .veil { visibility: hidden }
  .gone { display: none }
</style></head><body>
<div #veiled .veil><p #unveiled style="visibility:visible">u<b #under-unveiled>b</b></p><p #still>s</p>
  <i #inheriting style="visibility:inherit">i</i></div>
<div #collapsed style="visibility:collapse"><p #shown-below style="visibility:visible">c</p></div>
<div #gone .gone><p #visible-in-gone style="visibility:visible">g</p></div>
<div #plain><p #leaf>l</p></div>
</body></html>)"}},
                                    hwnd);
  page->Load(L"page.htm");
  std::set<std::string> checked;
  // Holds pointers into the parsed dump, which therefore must not change during the walk.
  std::vector<const nlohmann::json*> pending;
  const nlohmann::json dump = nlohmann::json::parse(winsim::ui::Dump(hwnd));
  pending.push_back(&dump["document"]);
  while (!pending.empty()) {
    const nlohmann::json& node = *pending.back();
    pending.pop_back();
    // Elements without an id, such as html and body, are passed over because the id is the only
    // way back to the engine's element.
    if (node.contains("attributes") && node["attributes"].contains("id")) {
      const std::string id = node["attributes"]["id"];
      EXPECT_EQ(node["visible"].get<bool>(), page->Visible(page->One(("#" + id).c_str()))) << id;
      checked.insert(id);
    }
    if (node.contains("children"))
      for (const auto& child : node["children"]) pending.push_back(&child);
  }
  // Proves that every id was reached; an element missing from the dump would otherwise never be
  // compared.
  EXPECT_EQ(checked,
            (std::set<std::string>{"veiled", "unveiled", "under-unveiled", "still", "inheriting", "collapsed",
                                   "shown-below", "gone", "visible-in-gone", "plain", "leaf"}));
}

TEST_F(InputTest, AutomationRunsOnTheWindowsThreadAlsoInsideAModalLoop) {
  // Makes the message box wait for an answer from automation.
  SetSetting("/dialogs", R"([{"answer": "automation"}])");
  // Each promise carries one value out of the window's thread: the handle once the page is open,
  // and the button that ended the box.
  std::promise<HWND> ready;
  std::promise<int> answered;
  DWORD windowThread = 0;
  std::thread gui([&] {
    Open();
    windowThread = GetCurrentThreadId();
    // Set after windowThread is written, so the main thread sees that value once it has the
    // handle.
    ready.set_value(page->hwnd());
    answered.set_value(MessageBoxW(page->hwnd(), L"Continue?", L"Setup", MB_OKCANCEL));
    // Done on this thread because the window was created here.
    page.reset();
  });
  HWND hwnd = ready.get_future().get();
  winsim::ui::Click(hwnd, "#Next");  // dispatched by the message box's loop
  // One click gives two events, and both must have run on the window's thread although the main
  // thread asked for them.
  EXPECT_EQ(window.threads, (std::vector<DWORD>{windowThread, windowThread}));
  HWND box = nullptr;
  for (const auto& w : winsim::ui::Windows())
    if (w.className == L"#32770") box = w.window;
  ASSERT_NE(box, nullptr);
  // An OK/Cancel box has no Yes button. The refused answer must leave the box open, as the next
  // call still answers it.
  EXPECT_THROW(winsim::ui::AnswerBox(box, IDYES), AutomationError);
  winsim::ui::AnswerBox(box, IDOK);
  EXPECT_EQ(answered.get_future().get(), IDOK);
  gui.join();
  EXPECT_THROW(winsim::ui::Click(hwnd, "#Next"), AutomationError);  // the window is gone
}

// A window whose thread takes no message: the request ends with an error
// after the automation time-out, is never run later, and the window can
// still be closed.
TEST_F(InputTest, ARequestTheWindowNeverAnswersEndsWithAnError) {
  SetSetting("/ui/automationTimeoutMs", "200");
  // Stays unsignalled until the end, so the window's thread sleeps without looking at its queue.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<HWND> ready;
  std::thread gui([&] {
    Open();
    const HWND hwnd = page->hwnd();
    ready.set_value(hwnd);
    // A plain wait dispatches no messages, which is what makes the request run into its time-out.
    WaitForSingleObject(release, INFINITE);
    // The loop asks IsWindow first, as GetMessageW would block once the window is closed and
    // nothing more arrives.
    MSG msg{};
    while (IsWindow(hwnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    page.reset();
  });
  const HWND hwnd = ready.get_future().get();
  try {
    winsim::ui::Click(hwnd, "#Next");
    ADD_FAILURE() << "answered";
  } catch (const AutomationError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("did not answer within 200 ms"));
  }
  // Called while the window's thread is still blocked, so it must return without waiting for the
  // window to go.
  winsim::ui::Close(hwnd);
  SetEvent(release);
  gui.join();
  CloseHandle(release);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(window.events.empty()) << "the withdrawn click never ran";
}

// A window whose thread ends without destroying it while a request waits in
// its queue: the request ends as the window goes, well within its time-out.
TEST_F(InputTest, ARequestQueuedWhenTheWindowsThreadEndsEndsWithTheWindow) {
  // Long enough that the error below can only come from the window's end and not from the
  // time-out.
  SetSetting("/ui/automationTimeoutMs", "30000");
  std::promise<HWND> ready;
  std::thread gui([&] {
    Open();
    ready.set_value(page->hwnd());
    // The request's message leaves the queue unrun; the thread ends.
    const UINT request = RegisterWindowMessageW(L"winsim html automation");
    MSG msg{};
    // The filter takes the automation request alone out of the queue, and it is never dispatched.
    // Having received it, the thread knows the click is waiting and can end.
    GetMessageW(&msg, nullptr, request, request);
  });
  const HWND hwnd = ready.get_future().get();
  try {
    winsim::ui::Click(hwnd, "#Next");
    ADD_FAILURE() << "answered";
  } catch (const AutomationError& e) {
    std::ostringstream gone;
    gone << "window 0x" << std::hex << reinterpret_cast<std::uintptr_t>(hwnd) << " is gone";
    EXPECT_EQ(std::string(e.what()), gone.str());
  }
  gui.join();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(window.events.empty()) << "the withdrawn click never ran";
}

}  // namespace
}  // namespace html

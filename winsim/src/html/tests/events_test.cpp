/*
 * Checks the path of a behaviour event from a button inside a frame. The window procedure, two
 * recorders on the bodies and one on the button write to one shared log, so the order of its lines
 * is the order of delivery. Setting the log's handledBy makes the named handler claim the event,
 * which shows where delivery stops.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/html_page.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;
using winsim::testing::IdOf;

const char kFramedMain[] =
    R"(<html><body #outer-body><div #holder><frame src="page.htm"></frame></div></body></html>)";
const char kFramedPage[] =
    R"(<html><body #page-body><div #row><button #Next>NEXT</button></div></body></html>)";

// The handlers compare their own name with handledBy; while it is empty none of them claims an
// event.
struct Log {
  std::vector<std::wstring> lines;
  std::wstring handledBy;
};

class HandlerRecorder : public EventHandler {
 public:
  HandlerRecorder(Log& log, std::wstring name) : log_(log), name_(std::move(name)) {}
  int attached = 0, detached = 0;

 protected:
  void Attached(HELEMENT) override { ++attached; }
  void Detached(HELEMENT) override { ++detached; }
  // Asks for behaviour events alone, so other input groups add no lines to the log.
  bool Subscription(HELEMENT, UINT& groups) override {
    groups = HANDLE_BEHAVIOR_EVENT;
    return true;
  }
  bool OnEvent(HELEMENT he, BehaviorEventParams& params) override {
    // Writes name, command and target id, as in "body 0 Next".
    log_.lines.push_back(name_ + L" " + std::to_wstring(params.cmd) + L" " + IdOf(params.heTarget));
    return name_ == log_.handledBy;
  }

 private:
  Log& log_;
  std::wstring name_;
};

BOOL WindowProc(void* tag, HELEMENT he, UINT group, void* params) {
  auto* log = static_cast<Log*>(tag);
  // The window is attached for all groups, so the procedure filters them itself before casting
  // params.
  if (group != HANDLE_BEHAVIOR_EVENT) return FALSE;
  log->lines.push_back(L"window " + std::to_wstring(static_cast<BehaviorEventParams*>(params)->cmd));
  return log->handledBy == L"window";
}

class EventsTest : public ::testing::Test {
 protected:
  // Declared first because the recorders keep a reference to it.
  Log log;
  HandlerRecorder outer{log, L"outer"}, body{log, L"body"}, button{log, L"button"};
  HtmlPage page{{{L"main.htm", kFramedMain}, {L"page.htm", kFramedPage}}};  // gone before the handlers
  HELEMENT frameRoot = nullptr;

  void SetUp() override {
    WindowAttachEventHandler(page.hwnd(), &WindowProc, &log, HANDLE_ALL);
    page.Load(L"main.htm");
    GetNthChild(page.One("frame"), 0, &frameRoot);
    // Element handlers need a loaded page, whereas the window's handler is attached before
    // loading.
    AttachEventHandler(page.One("#outer-body"), &EventHandler::Proc, &outer);
    AttachEventHandler(page.One("#page-body", frameRoot), &EventHandler::Proc, &body);
    AttachEventHandler(page.One("#Next", frameRoot), &EventHandler::Proc, &button);
  }
};

TEST_F(EventsTest, EventsSinkThenBubbleOutOfTheFrameToTheWindow) {
  BOOL handled = TRUE;
  ASSERT_EQ(SendEvent(page.One("#Next", frameRoot), BUTTON_CLICK, nullptr, BY_MOUSE_CLICK, &handled), DOM_OK);
  EXPECT_FALSE(handled);
  // The event first sinks from the window to the button, then bubbles back. 32768 is the sinking
  // flag added to BUTTON_CLICK, which is 0. The target stays #Next at each stop, even outside the
  // frame.
  EXPECT_THAT(log.lines, ::testing::ElementsAre(L"window 32768", L"outer 32768 Next", L"body 32768 Next",
                                                L"button 32768 Next", L"button 0 Next", L"body 0 Next",
                                                L"outer 0 Next", L"window 0"));
  EXPECT_EQ(button.attached, 1);
}

TEST_F(EventsTest, AHandledEventGoesNoFurther) {
  struct Case {
    const wchar_t* handler;
    size_t calls;
  };
  // Each handler claims the event while it sinks, so bubbling never starts: the window stops it
  // after 1 call, outer after 2, and body after window, outer and body, which makes 3.
  for (const Case& c : {Case{L"window", 1}, Case{L"body", 3}, Case{L"outer", 2}}) {
    log.lines.clear();
    log.handledBy = c.handler;
    BOOL handled = FALSE;
    SendEvent(page.One("#Next", frameRoot), BUTTON_PRESS, nullptr, BY_MOUSE_CLICK, &handled);
    EXPECT_TRUE(handled) << c.handler;
    EXPECT_EQ(log.lines.size(), c.calls) << c.handler;
  }
}

TEST_F(EventsTest, DetachingAndDestroyingTellTheHandler) {
  EXPECT_EQ(DetachEventHandler(page.One("#Next", frameRoot), &EventHandler::Proc, &button), DOM_OK);
  EXPECT_EQ(button.detached, 1);
  // The pair of procedure and recorder is already gone, so a second detach is refused.
  EXPECT_EQ(DetachEventHandler(page.One("#Next", frameRoot), &EventHandler::Proc, &button),
            DOM_INVALID_PARAMETER);
  // The two recorders still attached are told by the destruction itself.
  page.Destroy();
  EXPECT_EQ(body.detached, 1);
  EXPECT_EQ(outer.detached, 1);
}

}  // namespace
}  // namespace html

// Selector matching over hostile pages, through the automation's requests to
// a window of its own thread: each request answers, or ends with the error of
// its matching budget or of its time-out; the window answers the next request
// either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <winsim/html.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/html_page.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

namespace html {
namespace {

using ::testing::HasSubstr;
using winsim::testing::HtmlPage;

// The automation time-out of the request after the hostile one: a window
// whose thread still works on a request given up does not answer it. The
// thread checker slows the page's work about tenfold, the answer and the work
// given up alike.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kNextRequestTimeoutMs = "10000";
#else
constexpr const char* kNextRequestTimeoutMs = "1000";
#endif

enum class Request { Dump, Click, Mirror };

struct MatchingCase {
  const char* name;
  // Loaded from "p0.htm"; made when the case runs, as some are megabytes.
  winsim::testing::Documents (*files)();
  Request request;
  const char* selector;  // what a click names
  const char* error;  // a part of the request's error, or of the Error the picture reports; null: it answers
  const char* timeoutMs;  // the automation time-out of the request
};

void PrintTo(const MatchingCase& c, std::ostream* out) {
  *out << c.name;
}

// The page in a window of its own thread, as a program shows it: requests
// reach the window through its queue.
class WindowThread {
 public:
  explicit WindowThread(winsim::testing::Documents files) {
    std::promise<HWND> ready;
    thread_ = std::thread([this, &ready, files = std::move(files)]() mutable {
      const HWND hwnd = winsim::testing::CreateEngineWindow();
      page_ = std::make_unique<HtmlPage>(std::move(files), hwnd);
      page_->Load(L"p0.htm");
      ready.set_value(hwnd);
      MSG msg{};
      while (IsWindow(hwnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      page_.reset();
    });
    hwnd_ = ready.get_future().get();
  }
  ~WindowThread() {
    winsim::ui::Close(hwnd_);
    thread_.join();
  }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Read while the window's thread waits for messages.
  const HtmlPage& page() const { return *page_; }

 private:
  std::unique_ptr<HtmlPage> page_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

class MatchingBudget : public winsim::testing::MachineTest,
                       public ::testing::WithParamInterface<MatchingCase> {};

TEST_P(MatchingBudget, ARequestAnswersOrEndsWithItsBudget) {
  const MatchingCase& c = GetParam();
  WindowThread window(c.files());
  const HWND hwnd = window.hwnd();
  ASSERT_TRUE(winsim::ui::CanAct(hwnd, "body")) << "the page is loaded";
  SetSetting("/ui/automationTimeoutMs", c.timeoutMs);
  std::string error;
  try {
    switch (c.request) {
      case Request::Dump:
        winsim::ui::Dump(hwnd);
        break;
      case Request::Click:
        winsim::ui::Click(hwnd, c.selector);
        break;
      case Request::Mirror:
        winsim::ui::MirrorDocument(hwnd, "/files");
        for (const auto& [severity, text] : window.page().messages)
          if (severity == L"Error") error += winsim::ToUtf8(text);
        break;
    }
  } catch (const winsim::ui::AutomationError& e) {
    error = e.what();
  }
  if (c.error)
    EXPECT_THAT(error, HasSubstr(c.error));
  else
    EXPECT_EQ(error, "");
  SetSetting("/ui/automationTimeoutMs", kNextRequestTimeoutMs);
  EXPECT_NO_THROW(EXPECT_TRUE(winsim::ui::CanAct(hwnd, "body"))) << "the window answers the next request";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, MatchingBudget,
    ::testing::Values(
        MatchingCase{"NestedNegations", [] { return winsim::testing::NestedNegations(L"p0.htm", 5, 200); },
                     Request::Dump, nullptr, nullptr, "120000"},
        MatchingCase{"NestedNegationsInAClick",
                     [] { return winsim::testing::NestedNegations(L"p0.htm", 1, 25); }, Request::Click,
                     "p:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(.x *) *) *) *) *) *) *) *) *) *)",
                     "no element matches", "120000"},
        MatchingCase{"LongAttributeTests",
                     [] { return winsim::testing::LongAttributeTests(L"p0.htm", 20, 2000, 3, 1 << 20); },
                     Request::Dump, nullptr, "budget of 1000000 selector matching steps", "120000"},
        MatchingCase{"RulesTimesElements",
                     [] { return winsim::testing::RulesOverElements(L"p0.htm", 4000, 4000); }, Request::Dump,
                     nullptr, "budget of 1000000 selector matching steps", "120000"},
        MatchingCase{"RulesTimesElementsInAPicture",
                     [] { return winsim::testing::RulesOverElements(L"p0.htm", 4000, 4000); },
                     Request::Mirror, nullptr, "passes its budget of 1000000 selector matching steps",
                     "120000"},
        MatchingCase{"LargestPageGivenUp", [] { return winsim::testing::LargestPage(L"p0.htm"); },
                     Request::Dump, nullptr, "did not answer within 100 ms", "100"},
        // Given up after 1 ms: the picture's matching takes far longer than that in any build, even cut at
        // its budget of steps, so the time-out, not the budget, ends the request.
        MatchingCase{"RulesTimesElementsInAPictureGivenUp",
                     [] { return winsim::testing::RulesOverElements(L"p0.htm", 4000, 400); }, Request::Mirror,
                     nullptr, "did not answer within 1 ms", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace html

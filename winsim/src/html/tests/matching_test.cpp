// Selector matching over hostile pages, through the automation's requests:
// each request answers, or ends with the error of its matching budget; the
// window answers the next request either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <winsim/html.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/html_page.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

namespace html {
namespace {

using ::testing::HasSubstr;
using winsim::testing::HtmlPage;

enum class Request { Dump, Click, Mirror };

struct MatchingCase {
  const char* name;
  // Loaded from "p0.htm"; made when the case runs, as some are megabytes.
  winsim::testing::Documents (*files)();
  Request request;
  const char* selector;  // what a click names
  const char* error;  // a part of the request's error, or of the Error the picture reports; null: it answers
};

void PrintTo(const MatchingCase& c, std::ostream* out) {
  *out << c.name;
}

class MatchingBudget : public winsim::testing::MachineTest,
                       public ::testing::WithParamInterface<MatchingCase> {};

TEST_P(MatchingBudget, ARequestAnswersOrEndsWithItsBudget) {
  const MatchingCase& c = GetParam();
  HWND hwnd = winsim::testing::CreateEngineWindow();
  ASSERT_NE(hwnd, nullptr);
  HtmlPage page(c.files(), hwnd);
  page.Load(L"p0.htm");
  ASSERT_NE(page.Root(), nullptr);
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
        for (const auto& [severity, text] : page.messages)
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
  EXPECT_TRUE(winsim::ui::CanAct(hwnd, "body")) << "the window answers the next request";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, MatchingBudget,
    ::testing::Values(
        MatchingCase{"NestedNegations", [] { return winsim::testing::NestedNegations(L"p0.htm", 5, 200); },
                     Request::Dump, nullptr, nullptr},
        MatchingCase{"NestedNegationsInAClick",
                     [] { return winsim::testing::NestedNegations(L"p0.htm", 1, 25); }, Request::Click,
                     "p:not(:not(:not(:not(:not(:not(:not(:not(:not(:not(.x *) *) *) *) *) *) *) *) *) *)",
                     "no element matches"},
        MatchingCase{"LongAttributeTests",
                     [] { return winsim::testing::LongAttributeTests(L"p0.htm", 20, 2000, 3, 1 << 20); },
                     Request::Dump, nullptr, "budget of 1000000 selector matching steps"},
        MatchingCase{"RulesTimesElements",
                     [] { return winsim::testing::RulesOverElements(L"p0.htm", 4000, 4000); }, Request::Dump,
                     nullptr, "budget of 1000000 selector matching steps"},
        MatchingCase{"RulesTimesElementsInAPicture",
                     [] { return winsim::testing::RulesOverElements(L"p0.htm", 4000, 4000); },
                     Request::Mirror, nullptr, "passes its budget of 1000000 selector matching steps"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace html

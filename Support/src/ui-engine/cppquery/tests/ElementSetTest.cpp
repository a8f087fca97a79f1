#include <gtest/gtest.h>

#include <stdexcept>

#include <winsim/html.h>
#include <winsim/testing/html_page.h>

#include "cppquery/Host.h"

namespace cppQuery {
namespace {

const char kOuterPage[] = R"(<html><body>
<div #outer .container><div #inner .container><button .close-btn #close>X</button></div></div>
<p .line>first</p><p .line>second</p>
<button #a .action>A</button><button #b .action>B</button>
<div #holder><frame src="page.htm"></frame></div>
</body></html>)";
const char kFramedPage[] = R"(<html><body><p #in-frame .line>framed</p></body></html>)";

class TestHost : public host {
 public:
  using host::set_hwnd;
};

class ElementSetTest : public ::testing::Test {
 protected:
  winsim::testing::HtmlPage page{{{L"ui/main.htm", kOuterPage}, {L"ui/page.htm", kFramedPage}}};
  TestHost view;
  void SetUp() override {
    page.Load(L"ui/main.htm");
    view.set_hwnd(page.hwnd());
  }
};

TEST_F(ElementSetTest, SelectWithoutMatchGivesAnEmptySetThatChangesNothing) {
  element_set none = view.select(".missing");
  EXPECT_TRUE(none.empty());
  none.visible().collapse().set_attr("x", L"1").set_state(0x80, 0).html(L"<b>x</b>").detach();
  EXPECT_THROW(none.text(), std::out_of_range);
  EXPECT_THROW(none.get_attr("id"), std::out_of_range);
  EXPECT_THROW(none.has_state(0x80), std::out_of_range);
  EXPECT_TRUE(host().select("p").empty());  // no window yet
}

TEST_F(ElementSetTest, ReadingTakesTheFirstAndChangingTakesEach) {
  element_set lines = view.select(".line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.text(), L"first");
  lines.set_attr("valid", L"yes");
  EXPECT_EQ(view.select("[valid=yes]").size(), 2u);
  lines.remove_attr("valid");
  EXPECT_TRUE(view.select("[valid]").empty());
  lines.html(L"<b>\u00e9t\u00e9</b>");
  EXPECT_EQ(view.select(".line > b").size(), 2u);
  lines.append(L"<i>more</i>");
  EXPECT_EQ(view.select(".line").text(), L"\u00e9t\u00e9more");
  std::vector<HELEMENT> seen;
  lines.each([&](HELEMENT he) { seen.push_back(he); });
  EXPECT_EQ(seen, (std::vector<HELEMENT>{lines[0], lines[1]}));
  lines.collapse();
  EXPECT_FALSE(page.Visible(lines[1]));
  lines.visible();
  EXPECT_TRUE(page.Visible(lines[1]));
}

TEST_F(ElementSetTest, ToggleStateDisablesAndEnablesAgain) {
  element_set actions = view.select(".action");
  actions.toggle_state(html::STATE_DISABLED, true);
  EXPECT_TRUE(view.select("#b").has_state(html::STATE_DISABLED));
  actions.toggle_state(html::STATE_DISABLED, false);
  EXPECT_FALSE(view.select("#a").has_state(html::STATE_DISABLED));
  EXPECT_FALSE(view.select("#b").has_state(html::STATE_DISABLED));
}

TEST_F(ElementSetTest, FindSearchesBelowEachElementAndIntoFrames) {
  element_set twice = view.select(".container").find(".close-btn");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
  element_set framed = view.select("frame").find(".line");
  ASSERT_EQ(framed.size(), 1u);
  EXPECT_EQ(framed.get_attr("id"), L"in-frame");
  EXPECT_EQ(view.select("#holder").find(".line").size(), 0u);  // the frame's document is not the holder's
}

TEST_F(ElementSetTest, SetsKeepTheirElementsAfterTheWindowIsGone) {
  element_set lines = view.select(".line");
  element_set copy = lines;
  element_set one(lines[1]);
  page.Destroy();
  EXPECT_EQ(copy.text(), L"first");
  EXPECT_EQ(one.text(), L"second");
  EXPECT_TRUE(lines.find("*").empty());  // elements whose window is gone are skipped
  EXPECT_TRUE(view.select(".line").empty());
}

}  // namespace
}  // namespace cppQuery

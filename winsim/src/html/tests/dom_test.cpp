/*
 * Checks the element API against a small page served from memory. The fixture loads ui/main.htm
 * before each test; the tests then find elements by selector, change them through the free
 * functions and read the result back through the same API. The list of requests kept by the page
 * helper shows what was fetched and when. Element handles are borrowed unless a test takes a
 * reference, which matters where the window or the tree goes away.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/html_page.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;

// A bare #name in a tag gives the id. The options of the tree nest, with #c1 and #c2 inside #p1,
// and the climbing checks with SelectParent depend on that depth.
const char kDomMain[] = R"(<html><body>
<div #frame-holder-1></div>
<input type="checkbox" #box checked><button type="checkbox" #box2>b</button>
<input #text value="initial"><input type="password" #pass><textarea #area>area text</textarea>
<select #lang><option value="0">English</option><option value="1" selected>French</option><option value="x">Other</option></select>
<progress #progress value="10"></progress><span #path viewState="install">C:\Program Files</span>
<select type="tree" multiple="checks" #tree>
 <option #p1>P<option #c1>1</option><option #c2 checked disabled>2</option></option>
</select>
</body></html>)";

const char kDomPage[] = R"(<html><body><button #Next>NEXT</button></body></html>)";

class DomTest : public ::testing::Test {
 protected:
  HtmlPage page{{{L"ui/main.htm", kDomMain}, {L"ui/welcome.htm", kDomPage}}};
  void SetUp() override { page.Load(L"ui/main.htm"); }
};

Value TextValue(const std::wstring& text) {
  return Value{text};
}
Value Int(int n) {
  return Value{n};
}

TEST_F(DomTest, WidgetValuesAndStates) {
  struct Case {
    const char* selector;
    Value initial;
    Value set;
    Value after;
  };
  // The value set and the value read back can differ in type: #box2 is given the text "1" and
  // answers with the number 1. Option values that look like numbers, as in #lang, also come back
  // as numbers.
  const Case cases[] = {
      {"#box", Int(1), Int(0), Int(0)},
      {"#box2", Int(0), TextValue(L"1"), Int(1)},
      {"#text", TextValue(L"initial"), TextValue(L"typed"), TextValue(L"typed")},
      {"#pass", TextValue(L""), TextValue(L"secret"), TextValue(L"secret")},
      {"#area", TextValue(L"area text"), TextValue(L"new"), TextValue(L"new")},
      {"#lang", Int(1), Int(0), Int(0)},
      {"#progress", Int(10), Int(55), Int(55)},
      {"#path", TextValue(L"C:\\Program Files"), TextValue(L"D:\\x"), TextValue(L"D:\\x")},
      {"#c1", Int(0), Int(1), Int(1)},
  };
  for (const Case& c : cases) {
    HELEMENT he = page.One(c.selector);
    Value value;
    GetValue(he, &value);
    EXPECT_EQ(value, c.initial) << c.selector;
    SetValue(he, &c.set);
    GetValue(he, &value);
    EXPECT_EQ(value, c.after) << c.selector;
  }
  // "x" is no number, so this option's value comes back as text, unlike the options "0" and "1".
  Value other = TextValue(L"x");
  SetValue(page.One("#lang"), &other);
  Value value;
  GetValue(page.One("#lang"), &value);
  EXPECT_EQ(value, TextValue(L"x"));
  UINT state = 0;
  GetElementState(page.One("#c2"), &state);
  EXPECT_EQ(state & (STATE_CHECKED | STATE_DISABLED), STATE_CHECKED | STATE_DISABLED);
  // Clears the disabled bit and sets none; the exact comparison below proves that the checked bit
  // from the markup survives.
  SetElementState(page.One("#c2"), 0, STATE_DISABLED, TRUE);
  GetElementState(page.One("#c2"), &state);
  EXPECT_EQ(state, STATE_CHECKED);
}

TEST_F(DomTest, InsertedFrameLoadsItsPageBeforeTheCallReturns) {
  HELEMENT frame = nullptr;
  ASSERT_EQ(CreateElement("frame", L"", &frame), DOM_OK);
  SetAttributeByName(frame, "guid", L"uuid-1");
  SetAttributeByName(frame, "src", L"welcome.htm");
  EXPECT_TRUE(page.requests.empty());  // not in a document yet
  // The index lies far past the end of the empty holder and is accepted, so the frame becomes its
  // child.
  ASSERT_EQ(InsertElement(frame, page.One("#frame-holder-1"), 0x7FFFFFFF), DOM_OK);
  EXPECT_THAT(page.requests, ::testing::ElementsAre(L"app://base/ui/welcome.htm"));
  EXPECT_EQ(page.One("frame[guid='uuid-1']"), frame);
  HELEMENT frameRoot = nullptr;
  ASSERT_EQ(GetNthChild(frame, 0, &frameRoot), DOM_OK);
  // The search starts at the frame's own root, as a selection from the main document does not
  // enter frames.
  HELEMENT next = page.One("body > #Next", frameRoot);
  HWND hwnd = nullptr;
  GetElementHwnd(next, &hwnd, TRUE);
  EXPECT_EQ(hwnd, page.hwnd());
  EXPECT_TRUE(page.Visible(next));
  // Only the frame is styled, yet the button inside it must stop being visible.
  SetStyleAttribute(frame, "visibility", L"collapse");
  EXPECT_FALSE(page.Visible(next));
  // The test gives up its reference while the frame is still in the tree, which has to keep it
  // alive until the detach.
  UnuseElement(frame);
  EXPECT_EQ(DetachElement(frame), DOM_OK);
  EXPECT_TRUE(page.All("frame").empty());
}

TEST_F(DomTest, ElementReferencesOutliveTheirWindow) {
  HELEMENT text = page.One("#text");
  // The reference keeps the element usable after the window that showed it is destroyed.
  UseElement(text);
  page.Destroy();
  // Starts as a non-null value so that the check proves the call wrote null.
  HWND hwnd = reinterpret_cast<HWND>(1);
  EXPECT_EQ(GetElementHwnd(text, &hwnd, TRUE), DOM_OK);
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(page.Attr(text, "value"), L"initial");
  EXPECT_FALSE(page.Visible(text));
  HELEMENT root = reinterpret_cast<HELEMENT>(1);
  EXPECT_EQ(GetRootElement(page.hwnd(), &root), DOM_INVALID_HWND);
  EXPECT_EQ(root, nullptr);
  UnuseElement(text);
}

TEST_F(DomTest, AttributesTextAndMarkupChanges) {
  HELEMENT path = page.One("#path");
  BOOL present = TRUE;
  std::wstring value;
  GetAttributeByName(path, "missing", &value, &present);
  EXPECT_FALSE(present);
  // An empty value still counts as present; only a null value removes the attribute.
  SetAttributeByName(path, "valid", L"");
  EXPECT_EQ(page.One("[valid]"), path);
  SetAttributeByName(path, "valid", nullptr);
  EXPECT_TRUE(page.All("[valid]").empty());
  // Names compare without case: the markup's "viewState" is the one set, read and removed by any case.
  SetAttributeByName(path, "viewState", L"repair");
  GetAttributeByName(path, "VIEWSTATE", &value, &present);
  EXPECT_EQ(value, L"repair");
  EXPECT_EQ(page.One("[viewState=repair]"), path);
  EXPECT_TRUE(page.All("[viewstate=install]").empty());
  SetAttributeByName(path, "Viewstate", nullptr);
  EXPECT_TRUE(page.All("[viewState]").empty());

  // Both rows carry the same id, and a selection must return both of them.
  const std::string rows = R"(<div .disk-name #disk>C:\</div><div .disk-name #disk>D:\</div>)";
  SetElementHtml(path, reinterpret_cast<const BYTE*>(rows.data()), static_cast<UINT>(rows.size()),
                 SIH_REPLACE_CONTENT);
  EXPECT_EQ(page.All("#path > .disk-name#disk").size(), 2u);
  const std::string more = "<i>more</i>";
  SetElementHtml(path, reinterpret_cast<const BYTE*>(more.data()), static_cast<UINT>(more.size()),
                 SIH_APPEND_AFTER_LAST);
  std::wstring text;
  GetElementText(path, &text);
  EXPECT_EQ(text, L"C:\\D:\\more");
  SetElementText(path, nullptr, 0);
  GetElementText(path, &text);
  EXPECT_EQ(text, L"");
  HELEMENT found = nullptr;
  // Depth 0 climbs without limit, from #c1 over #p1 to the tree. Depth 1 looks at #c1 alone, so
  // "select" finds nothing while "option" finds #c1 itself.
  SelectParent(page.One("#c1"), "select", 0, &found);
  EXPECT_EQ(found, page.One("#tree"));
  SelectParent(page.One("#c1"), "select", 1, &found);
  EXPECT_EQ(found, nullptr);
  SelectParent(page.One("#c1"), "option", 1, &found);
  EXPECT_EQ(found, page.One("#c1"));
}

}  // namespace
}  // namespace html

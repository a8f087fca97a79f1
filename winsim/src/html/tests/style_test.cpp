/*
 * Checks how the engine selects elements, cascades styles, reports minimum sizes and resolves
 * sheet addresses, using pages served from in-memory files. The StyleTest cases share one styled
 * page, loaded anew for each test, and name elements by id. The remaining tests build their own
 * pages, some with generated selectors and sheets on both sides of the engine's nesting limits. A
 * page must be loaded before it is queried; its requests and messages pile up from then on, so the
 * checks on them depend on what ran before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/html_page.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;

// The expected lists of SelectorsMatchInDocumentOrder depend on each id here: a new element whose
// id starts with b or ends in 1 would change the answers to [id^=b] and [id$='1'].
const char kStyledPage[] = R"(<html style="min-width: 640px"><head>
<link rel="stylesheet" href="styles/main.css">
<style>
  .hidden-by-sheet { display: none }
  #by-id { visibility: collapse }
  p.strong { display: none !important }
  @media locale == "ja" { .latin { display: none } }
  @media not (locale: ja) { .cjk { visibility: hidden } }
</style></head>
<body style="min-height:480px">
<div #a .box .first lang="en-US" data-x="one two"><p #a1 .strong style="display:block">x</p><span #a2>y</span></div>
<div #b .box><p #b1>z</p><p #b2 .hidden-by-sheet>w</p></div>
<ul .errors-list><li #l1>1</li><li #l2>2</li></ul>
<span #by-id><b #inside>in</b></span>
<section #sized style="min-width: 320px; min-height: 120px"></section>
<p #latin .latin>latin</p><p #cjk .cjk>cjk</p><p #linked .linked>l</p>
</body></html>)";

class StyleTest : public ::testing::Test {
 protected:
  // The brace inside the comment of main.css must not open a block, or the .linked rule after it
  // would be lost. The import is relative to styles, where more.css lies.
  HtmlPage page{
      {{L"ui/page.htm", kStyledPage},
       {L"ui/styles/main.css", "@import \"more.css\";\n/* a comment { */ .linked { display: none; }"},
       {L"ui/styles/more.css", "#b1 { visibility: hidden }"}}};
  void SetUp() override { page.Load(L"ui/page.htm"); }

  std::vector<std::wstring> Ids(const char* selector) {
    std::vector<std::wstring> ids;
    for (HELEMENT he : page.All(selector)) ids.push_back(page.Attr(he, "id"));
    return ids;
  }
};

TEST_F(StyleTest, SelectorsMatchInDocumentOrder) {
  struct Case {
    const char* selector;
    std::vector<std::wstring> ids;
  };
  // Answers follow the page, not the selector: #l2,#a,#l1 gives a, l1, l2. For |= the value en-US
  // matches en because a hyphen follows; ~= finds two as a whole word of "one two". A selector
  // that matches nothing gives an empty list, not an error.
  const Case cases[] = {
      {"#a", {L"a"}},
      {".box", {L"a", L"b"}},
      {"div.box.first", {L"a"}},
      {"p#b1", {L"b1"}},
      {".box > p", {L"a1", L"b1", L"b2"}},
      {".box span", {L"a2"}},
      {"body > .box > p.strong", {L"a1"}},
      {".errors-list > li", {L"l1", L"l2"}},
      {"li:first-child", {L"l1"}},
      {"li:last-child", {L"l2"}},
      {"p + span", {L"a2"}},
      {"#b1 ~ p", {L"b2"}},
      {"[data-x]", {L"a"}},
      {"[data-x~=two]", {L"a"}},
      {"div[lang|='en']", {L"a"}},
      {"[id^=b]", {L"b", L"b1", L"b2", L"by-id"}},
      {"[id$='1']", {L"a1", L"b1", L"l1"}},
      {"div:not(.first)", {L"b"}},
      {"#l2,#a,#l1", {L"a", L"l1", L"l2"}},
      {"frame", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(c.selector), c.ids) << c.selector;
}

TEST_F(StyleTest, BadSelectorIsAnInvalidParameterWithAWarning) {
  for (const char* bad : {"", "#", "div >", "[x=", "p:unknown", ".a,,.b", "a ! b"}) {
    // Messages add up over the loop, so each selector needs an empty list for its count of one to
    // hold.
    page.messages.clear();
    std::vector<HELEMENT> found;
    EXPECT_EQ(SelectElements(
                  page.Root(), bad, [](HELEMENT, void*) { return FALSE; }, nullptr),
              DOM_INVALID_PARAMETER)
        << bad;
    // Fatal on purpose, as the next check reads the first message.
    ASSERT_EQ(page.messages.size(), 1u) << bad;
    EXPECT_EQ(page.messages[0].first, L"Warning");
  }
}

TEST_F(StyleTest, VisibilityFollowsTheCascade) {
  struct Case {
    const char* selector;
    bool visible;
  };
  const Case cases[] = {
      {"#a2", true},      {"#b2", false},  // display none from the sheet
      {"#a1", false},                      // !important beats the style attribute
      {"#inside", false},                  // collapsed parent
      {"#b1", false},                      // from an imported sheet
      {"#linked", false},                  // from a linked sheet
      {"#latin", true},                    // no locale set
      {"#cjk", false},    {"style", false},
  };
  for (const Case& c : cases) EXPECT_EQ(page.Visible(page.One(c.selector)), c.visible) << c.selector;
  // The exact list also shows that the visibility queries above fetched no sheet a second time.
  EXPECT_THAT(page.requests,
              ::testing::ElementsAre(L"app://base/ui/styles/main.css", L"app://base/ui/styles/more.css"));

  Value vars, key, value;
  ValueStringDataSet(&key, L"locale", 6, VALUE_UNIT_STRING);
  ValueStringDataSet(&value, L"ja", 2, VALUE_UNIT_STRING);
  ValueSetValueToKey(&vars, &key, &value);
  // Changing the variables restyles the loaded page without a reload: the ja block now hides
  // #latin, and the negated one lets go of #cjk.
  ASSERT_TRUE(SetMediaVars(page.hwnd(), &vars));
  EXPECT_FALSE(page.Visible(page.One("#latin")));
  EXPECT_TRUE(page.Visible(page.One("#cjk")));

  // A style set by the engine call overrides the sheets; clearing it restores them.
  HELEMENT b2 = page.One("#b2");
  SetStyleAttribute(b2, "display", L"block");
  EXPECT_TRUE(page.Visible(b2));
  // b2 declares no visibility of its own, so it inherits this from its parent.
  SetStyleAttribute(page.One("#b"), "visibility", L"collapse");
  EXPECT_FALSE(page.Visible(b2));
  SetStyleAttribute(page.One("#b"), "visibility", L"visible");
  EXPECT_TRUE(page.Visible(b2));
  // The parent is visible again by now, so the result below comes from the sheet's display: none
  // alone.
  SetStyleAttribute(b2, "display", nullptr);
  EXPECT_FALSE(page.Visible(b2));
}

TEST_F(StyleTest, DeclaredMinimumSizeIsReported) {
  EXPECT_EQ(GetMinWidth(page.hwnd()), 640u);
  EXPECT_EQ(GetMinHeight(page.hwnd(), 640), 480u);
  ElementRect box{};
  ASSERT_EQ(GetElementLocation(page.One("body"), &box, MARGIN_BOX), DOM_OK);
  EXPECT_EQ(box.right - box.left, 640) << "the document's width, as the body declares none";
  EXPECT_EQ(box.bottom - box.top, 480) << "the body's own height";
  ASSERT_EQ(GetElementLocation(page.One("#sized"), &box, MARGIN_BOX), DOM_OK);
  EXPECT_EQ(box.right - box.left, 320);
  EXPECT_EQ(box.bottom - box.top, 120);
  ASSERT_EQ(GetElementLocation(page.One("#sized"), &box, 0x20), DOM_OK);
  EXPECT_EQ(box.right - box.left, 640) << "another box: the document's";
  // Has to stay last: the query that gave 640 gives 0 from here on.
  Shutdown();
  EXPECT_EQ(GetMinWidth(page.hwnd()), 0u);
}

// From ui/main.htm the dot segments fold to ui/styles/a.css, a leading slash starts at the root of
// base, and a full address stays as it is.
TEST(StyleUrls, RelativeAddressesResolveAgainstThePage) {
  HtmlPage page{{{L"ui/main.htm", R"(<html><head><link rel=stylesheet href="./styles/../styles/a.css">
<link rel=stylesheet href="/top.css"><link rel=stylesheet href="http://example.invalid/x.css"></head></html>)"}}};
  page.Load(L"ui/main.htm");
  EXPECT_THAT(page.requests, ::testing::ElementsAre(L"app://base/ui/styles/a.css", L"app://base/top.css",
                                                    L"http://example.invalid/x.css"));
  EXPECT_EQ(page.messages.size(), 3u);  // nothing delivered any of them
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HostileSelectors, DeepOrLongSelectorsAreBadAndDeepDocumentsMatchInLinearTime) {
  const std::string deep = Repeat("<div>", 400) + "<span id=bottom>x</span>" + Repeat("</div>", 400);
  HtmlPage page{{{L"ui/deep.htm", "<html><body>" + deep + "</body></html>"}}};
  page.Load(L"ui/deep.htm");
  const auto none = [](HELEMENT, void*) { return FALSE; };
  // One div and 63 more make 64 steps, the longest selector accepted; the case with one more is
  // bad. For nested :not the limit lies between 32 and 33.
  const std::string longest = "div" + Repeat(" div", 63);
  const struct {
    std::string selector;
    DomResult result;
  } cases[] = {
      {Repeat(":not(", 20000) + "a" + Repeat(")", 20000), DOM_INVALID_PARAMETER},
      {"p" + Repeat(":not(", 33) + "a" + Repeat(")", 33), DOM_INVALID_PARAMETER},
      {"p" + Repeat(":not(", 32) + "a" + Repeat(")", 32), DOM_OK},
      {longest + " div", DOM_INVALID_PARAMETER},
      {longest, DOM_OK},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SelectElements(page.Root(), c.selector.c_str(), none, nullptr), c.result)
        << c.selector.substr(0, 40);

  // Without memoised matching these walk every choice of four ancestors of
  // each of 400 elements.
  EXPECT_TRUE(page.All("q div div div div").empty());
  EXPECT_EQ(page.All("div div div div span").size(), 1u);
  EXPECT_EQ(page.All("body > div ~ q, div > div > div > div span#bottom").size(), 1u);
  // A match needs 63 div ancestors, so the outermost 63 of the 400 fall out and 337 remain.
  EXPECT_EQ(page.All(longest.c_str()).size(), 400u - 63u);
}

TEST(HostileSheets, DeepMediaIsDroppedWithAWarningAndTheRestApplies) {
  // Rules a, b and c sit behind 20000 nested blocks, brackets and nots; d sits at 32 levels and e
  // at none. Each dropped block must be skipped to its own end, or the rules after it would be
  // lost too.
  const std::string sheet = Repeat("@media all {", 20000) + "#a { display: none }" + Repeat("}", 20000) +
                            "\n@media " + Repeat("(", 20000) + "all" + Repeat(")", 20000) +
                            " { #b { display: none } }\n@media " + Repeat("not ", 20000) +
                            "x { #c { display: none } }\n" + Repeat("@media all {", 32) +
                            "#d { display: none }" + Repeat("}", 32) + "\n#e { display: none }";
  HtmlPage page{
      {{L"ui/page.htm", "<html><head><style>" + sheet +
                            "</style></head><body><p id=a>a</p><p id=b>b</p><p id=c>c</p><p id=d>d</p><p "
                            "id=e>e</p></body></html>"}}};
  page.Load(L"ui/page.htm");
  // Each rule hides its paragraph, so a visible one means that its rule was dropped.
  EXPECT_TRUE(page.Visible(page.One("#a")));
  EXPECT_TRUE(page.Visible(page.One("#b")));
  EXPECT_TRUE(page.Visible(page.One("#c")));
  EXPECT_FALSE(page.Visible(page.One("#d"))) << "32 levels are kept";
  EXPECT_FALSE(page.Visible(page.One("#e")));
  int warnings = 0;
  for (const auto& [severity, text] : page.messages)
    warnings += severity == L"Warning" && text.find(L"@media nested too deeply") != std::wstring::npos;
  // One warning for each of the three dropped rules, not one per level.
  EXPECT_EQ(warnings, 3);
}

}  // namespace
}  // namespace html

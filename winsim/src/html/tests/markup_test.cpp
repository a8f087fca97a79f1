#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/html_page.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;

const char kMain[] = R"(<html><head><title>Setup</title></head>
<body role="window-caption">
<div .frame-container #frame-holder-1><frame src="welcome.htm" guid="uuid-1"></frame></div>
<select type="tree" multiple="checks" #features>
  <option #main-app module="main">Main<option #core feature="core" checked disabled>Core</option><option #convert feature="convert">Convert</option></option>
  <option #parent>Parent<option #child-a>A</option><option #child-b>B</option></option>
</select>
<include src="language.htm"/>
<p #after>after</p>
</body></html>)";

const char kWelcome[] =
    R"(<html><body mode="install"><p #install-title localize>Welcome!</p><button #Next>NEXT</button></body></html>)";
const char kLanguage[] =
    R"(<html><body><select #language-select><option value="0">English</option><option value="1" selected>French</option></select></body></html>)";

class MarkupTest : public ::testing::Test {
 protected:
  HtmlPage page{{{L"ui/main.htm", kMain}, {L"ui/welcome.htm", kWelcome}, {L"ui/language.htm", kLanguage}}};
  void SetUp() override { page.Load(L"ui/main.htm"); }

  std::string ParentTag(HELEMENT he) {
    HELEMENT parent = nullptr;
    GetParentElement(he, &parent);
    std::string tag;
    GetElementType(parent, &tag);
    return tag;
  }
};

TEST_F(MarkupTest, KeepsTheNestingTheMarkupWrote) {
  struct Case {
    const char* selector;
    const char* parent;
  };
  for (const Case& c : {Case{"frame", "div"}, Case{"#main-app", "select"}, Case{"#core", "option"},
                        Case{"#child-b", "option"}, Case{"#language-select", "body"}, Case{"#after", "body"},
                        Case{".frame-container", "body"}})
    EXPECT_EQ(ParentTag(page.One(c.selector)), c.parent) << c.selector;
  EXPECT_TRUE(page.All("include").empty());
  // The included select stands where the include stood.
  HELEMENT body = page.One("body");
  UINT count = 0;
  GetChildrenCount(body, &count);
  HELEMENT last = nullptr, beforeLast = nullptr;
  GetNthChild(body, count - 1, &last);
  GetNthChild(body, count - 2, &beforeLast);
  EXPECT_EQ(page.Attr(last, "id"), L"after");
  EXPECT_EQ(page.Attr(beforeLast, "id"), L"language-select");
}

TEST_F(MarkupTest, ShorthandAttributesGiveClassAndId) {
  HELEMENT holder = page.One("#frame-holder-1");
  EXPECT_EQ(page.Attr(holder, "class"), L"frame-container");
  EXPECT_EQ(page.One("div.frame-container"), holder);
}

TEST_F(MarkupTest, FrameHoldsItsDocumentAsOnlyChildAndSelectionsStayInOneDocument) {
  HELEMENT frame = page.One("frame");
  UINT count = 0;
  GetChildrenCount(frame, &count);
  ASSERT_EQ(count, 1u);
  HELEMENT frameRoot = nullptr;
  GetNthChild(frame, 0, &frameRoot);
  EXPECT_TRUE(page.All("#Next").empty());
  HELEMENT next = page.One("#Next", frameRoot);
  EXPECT_EQ(page.Attr(page.One("body", frameRoot), "mode"), L"install");
  // Parents lead out of the frame.
  HELEMENT a = next;
  std::vector<std::string> path;
  while (a) {
    std::string tag;
    GetElementType(a, &tag);
    path.push_back(tag);
    GetParentElement(a, &a);
  }
  EXPECT_THAT(path, ::testing::ElementsAre("button", "body", "html", "frame", "div", "body", "html"));
  EXPECT_THAT(page.requests, ::testing::Contains(L"app://base/ui/welcome.htm"));
}

TEST_F(MarkupTest, InnerHtmlIsTheSourceAsWritten) {
  const std::string source =
      R"(By clicking on &quot;Next&quot; you agree to <a #EULA href="eula">the  terms</a>,<br/> <b class=x>now</b><!-- c -->)";
  const std::string markup = "<div>" + source + "</div>";
  HELEMENT after = page.One("#after");
  ASSERT_EQ(SetElementHtml(after, reinterpret_cast<const BYTE*>(markup.data()),
                           static_cast<UINT>(markup.size()), SIH_REPLACE_CONTENT),
            DOM_OK);
  std::string inner;
  GetElementHtml(page.One("#after > div"), FALSE, &inner);
  EXPECT_EQ(inner, source);
  // A changed element is written from its attributes.
  SetAttributeByName(page.One("#EULA"), "href", L"a\"b");
  GetElementHtml(page.One("#after > div"), FALSE, &inner);
  EXPECT_THAT(inner, ::testing::HasSubstr(R"(<a id="EULA" href="a&quot;b">the  terms</a>)"));
  std::wstring text;
  GetElementText(page.One("#after > div"), &text);
  EXPECT_EQ(text, L"By clicking on \"Next\" you agree to the  terms, now");
}

TEST_F(MarkupTest, PageRoundTripsThroughItsOuterHtml) {
  std::string outer;
  GetElementHtml(page.One("#features"), TRUE, &outer);
  std::string source = kMain;
  size_t start = source.find("<select");
  EXPECT_EQ(outer, source.substr(start, source.find("</select>") + 9 - start));
}

TEST(MarkupDepth, NestingPastTheLimitIsCutWithAnError) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deepest";
  std::string closed = deep;
  for (int i = 0; i < 100000; ++i) closed += "</div>";
  HtmlPage page{{{L"deep.htm", "<html><body>" + closed + "<p id=tail>tail</p></body></html>"}}};
  page.Load(L"deep.htm");
  ASSERT_FALSE(page.messages.empty());
  EXPECT_EQ(page.messages.front().first, L"Error");
  auto divs = page.All("div");
  EXPECT_GT(divs.size(), 400u);
  EXPECT_LE(divs.size(), static_cast<size_t>(kMaxNesting));
  std::wstring text;
  GetElementText(page.Root(), &text);
  EXPECT_EQ(text.find(L"deepest"), std::wstring::npos);
  EXPECT_TRUE(page.All("#tail").empty());  // the document ends where it was cut

  // Inserted markup counts from where it is inserted.
  HELEMENT innermost = divs.back();
  std::string more = "<p>" + deep;
  page.messages.clear();
  EXPECT_EQ(SetElementHtml(innermost, reinterpret_cast<const BYTE*>(more.data()),
                           static_cast<UINT>(more.size()), SIH_APPEND_AFTER_LAST),
            DOM_OK);
  ASSERT_FALSE(page.messages.empty());
  EXPECT_EQ(page.messages.front().first, L"Error");
  EXPECT_LE(page.All("div").size() + page.All("p").size(), static_cast<size_t>(kMaxNesting) + 1);
}

TEST(MarkupIncludes, MissingOrSelfIncludingPagesEndWithAMessage) {
  HtmlPage page{
      {{L"a.htm",
        R"(<html><body><include src="a.htm"/><include src="none.htm"/><p #x>x</p></body></html>)"}}};
  page.Load(L"a.htm");
  EXPECT_FALSE(page.All("#x").empty());
  std::vector<std::wstring> severities;
  for (auto& m : page.messages) severities.push_back(m.first);
  EXPECT_THAT(severities, ::testing::Contains(L"Error"));
  EXPECT_THAT(page.requests, ::testing::Contains(L"app://base/none.htm"));
}

}  // namespace
}  // namespace html

/*
 * Checks how pages are turned into element trees and written back: nesting, shorthand attributes,
 * includes, frames and source kept as written. The second half feeds the loader markup and style
 * sheets of extreme size or depth and demands that the load ends with an error, a root element and
 * a tree within its limits. Messages and requests gathered by the page helper are the evidence,
 * beside the tree itself. The last suite runs a single check over a table of such inputs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/html_page.h>
#include <winsim/text.h>

namespace html {
namespace {

using winsim::testing::HtmlPage;

// #core and #convert are options inside an option, and the include stands between the select and
// the last paragraph; the tests rely on both positions.
const char kSetupMain[] = R"(<html><head><title>Setup</title></head>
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
  HtmlPage page{
      {{L"ui/main.htm", kSetupMain}, {L"ui/welcome.htm", kWelcome}, {L"ui/language.htm", kLanguage}}};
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
  // An HTML5 parser closes an open option when the next one starts, which would make #core a child
  // of the select. Here the nesting must stay as written, so its parent is the option.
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
  // The include stood just before #after, so its select must now be the last child but one.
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
  // A selection from the main root stops at the frame; the next line finds the button only because
  // it starts at the frame's root.
  EXPECT_TRUE(page.All("#Next").empty());
  HELEMENT next = page.One("#Next", frameRoot);
  EXPECT_EQ(page.Attr(page.One("body", frameRoot), "mode"), L"install");
  // Parents lead out of the frame.
  HELEMENT a = next;
  std::vector<std::string> path;
  // The call at the end of the loop replaces the element with its parent, and null above the
  // outermost html ends it. The inner html has the frame as its parent, which joins both documents
  // in one path.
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
  // Holds entities, a double space, an unquoted value, a self-closed tag and a comment, all of
  // which would change if the markup were rebuilt from the tree.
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
  // Entities are decoded, the tags and the comment add nothing, and the double space stays.
  EXPECT_EQ(text, L"By clicking on \"Next\" you agree to the  terms, now");
}

TEST_F(MarkupTest, PageRoundTripsThroughItsOuterHtml) {
  std::string outer;
  GetElementHtml(page.One("#features"), TRUE, &outer);
  std::string source = kSetupMain;
  size_t start = source.find("<select");
  // The 9 is the length of "</select>", so the cut-out source includes the closing tag.
  EXPECT_EQ(outer, source.substr(start, source.find("</select>") + 9 - start));
}

TEST(MarkupDepth, NestingPastTheLimitIsCutWithAnError) {
  std::string deep;
  // Far beyond the limit, and deep enough to exhaust the stack of a parser or a walk that recursed
  // once per level.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "deepest";
  std::string closed = deep;
  for (int i = 0; i < 100000; ++i) closed += "</div>";
  HtmlPage page{{{L"deep.htm", "<html><body>" + closed + "<p id=tail>tail</p></body></html>"}}};
  page.Load(L"deep.htm");
  ASSERT_FALSE(page.messages.empty());
  EXPECT_EQ(page.messages.front().first, L"Error");
  auto divs = page.All("div");
  // The lower bound shows that the page is cut near the limit and not thrown away; the upper bound
  // is the limit itself.
  EXPECT_GT(divs.size(), 400u);
  EXPECT_LE(divs.size(), static_cast<size_t>(kMaxNesting));
  std::wstring text;
  GetElementText(page.Root(), &text);
  EXPECT_EQ(text.find(L"deepest"), std::wstring::npos);
  EXPECT_TRUE(page.All("#tail").empty());  // the document ends where it was cut

  // Inserted markup counts from where it is inserted.
  HELEMENT innermost = divs.back();
  // Goes into the innermost div, which is already close to the limit, so nearly all of this markup
  // has to be cut although it starts its own count of tags at zero.
  std::string more = "<p>" + deep;
  page.messages.clear();
  EXPECT_EQ(SetElementHtml(innermost, reinterpret_cast<const BYTE*>(more.data()),
                           static_cast<UINT>(more.size()), SIH_APPEND_AFTER_LAST),
            DOM_OK);
  ASSERT_FALSE(page.messages.empty());
  EXPECT_EQ(page.messages.front().first, L"Error");
  // The divs and the paragraph lie on one chain, so their number measures its depth.
  EXPECT_LE(page.All("div").size() + page.All("p").size(), static_cast<size_t>(kMaxNesting) + 1);
}

TEST(MarkupIncludes, MissingOrSelfIncludingPagesEndWithAMessage) {
  HtmlPage page{
      {{L"a.htm",
        R"(<html><body><include src="a.htm"/><include src="none.htm"/><p #x>x</p></body></html>)"}}};
  page.Load(L"a.htm");
  // The paragraph comes after both failing includes, so finding it shows that the load went on
  // past them.
  EXPECT_FALSE(page.All("#x").empty());
  std::vector<std::wstring> severities;
  for (auto& m : page.messages) severities.push_back(m.first);
  EXPECT_THAT(severities, ::testing::Contains(L"Error"));
  // The missing page was asked for; its absence came from the answer to that request.
  EXPECT_THAT(page.requests, ::testing::Contains(L"app://base/none.htm"));
}

std::string Times(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// " a0=1 a1=1 ...": names differ, as the parser keeps the first of a name.
std::string Attributes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=1";
  return out;
}

std::string Page(const std::string& body) {
  return "<html><body>" + body + "</body></html>";
}

// Markup whose nesting HTML5 builds otherwise than tags read one by one
// suggest: the count before parsing still cuts it (at a byte it names), while
// what does not nest goes through whole.
TEST(MarkupDepth, TheCountBeforeParsingFollowsHtml5) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nothing when the page goes through whole
  };
  // In HTML5, "<!-->" and "--!>" both end a comment, style inside svg is an ordinary element, and
  // in a=="x> the second equals sign starts an unquoted value, so the tag ends at that bracket. A
  // </b> does not close a div opened inside the b, and the slash in <div/> is ignored. Each of
  // these lets 2000 elements really nest, while the attribute case is one over its limit of 1000.
  const Case cases[] = {
      {"empty comments", Times("<!--><div>", 2000), "nested deeper than 512 levels at byte"},
      {"comments ended by --!>", Times("<!-- x --!><div>", 2000) + "-->",
       "nested deeper than 512 levels at byte"},
      {"noscript", Times("<noscript><div>", 2000), "nested deeper than 512 levels at byte"},
      {"style in svg", "<svg><style>" + Times("<g>", 2000), "nested deeper than 512 levels at byte"},
      {"quote after two equals", "<p a==\"x>" + Times("<div>", 2000) + "\">",
       "nested deeper than 512 levels at byte"},
      {"misnested formatting", Times("<b><div></b>", 2000), "nested deeper than 512 levels at byte"},
      {"slash on HTML elements", Times("<div/>", 2000), "nested deeper than 512 levels at byte"},
      {"many attributes", "<p" + Attributes(1001) + ">x</p>", "more than 1000 attributes at byte"},
      {"script text", "<script>" + Times("<div>", 2000) + "</script><p>x</p>", nullptr},
      {"closed svg elements", "<svg>" + Times("<g/>", 2000) + "</svg>", nullptr},
      {"nested formatting", Times("<b><i>x</i></b>", 2000), nullptr},
      {"quoted values", Times("<p a=\"<div>\" b='<div>'>x</p>", 2000), nullptr},
  };
  // The cases without an error look deep but are not: tags in a script are text, <g/> closes
  // itself within svg, paired formatting tags close again, and a bracket inside a quoted value
  // does not end the tag.
  for (const Case& c : cases) {
    HtmlPage page{{{L"p.htm", Page(c.body)}}};
    page.Load(L"p.htm");
    ASSERT_NE(page.Root(), nullptr) << c.name;
    // Only messages of severity Error are gathered, so others do not fail a page that should go
    // through whole.
    std::wstring errors;
    for (const auto& [severity, text] : page.messages)
      if (severity == L"Error") errors += text + L"\n";
    if (c.error)
      EXPECT_NE(errors.find(winsim::FromUtf8(c.error)), std::wstring::npos)
          << c.name << ": " << winsim::ToUtf8(errors);
    else
      EXPECT_EQ(errors, L"") << c.name;
  }
}

using Files = std::map<std::wstring, std::string>;

// One hostile page load and the bounds it must keep. The error is matched as a part of the
// message, so a short word such as L"elements" is enough.
struct LoadCase {
  const char* name;
  Files (*files)();          // loaded from "p0.htm"; made when the case runs, as some are megabytes
  std::wstring error;        // a part of the Error reported, once per load
  std::size_t maxDocuments;  // html roots after the load, at most
};

// The documents from `root` down, through its frames.
std::size_t Documents(const HtmlPage& page, HELEMENT root) {
  // Starts at one for the root's own document. Selections stop at frames, so each nested document
  // is counted once, by the call for the frame holding it.
  std::size_t count = 1;
  for (HELEMENT frame : page.All("frame", root)) {
    HELEMENT inner = nullptr;
    // A frame whose page was refused has no child and adds nothing.
    if (GetNthChild(frame, 0, &inner) == DOM_OK && inner) count += Documents(page, inner);
  }
  return count;
}

// GoogleTest finds this by its name and argument type and uses it to show a failing case by name.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.name;
}

class PageLoadBudget : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PageLoadBudget, EndsWithAnErrorAndTheDocumentCut) {
  HtmlPage page{GetParam().files()};
  page.Load(L"p0.htm");
  ASSERT_NE(page.Root(), nullptr) << "the page is ready";
  // Counts the messages that are both an Error and hold the expected text. Repeating it for each
  // offending frame or import would break the check for exactly one.
  int errors = 0;
  for (const auto& [severity, text] : page.messages)
    errors += severity == L"Error" && text.find(GetParam().error) != std::wstring::npos;
  EXPECT_EQ(errors, 1) << "once per page load: " << winsim::ToUtf8(GetParam().error);
  EXPECT_LE(Documents(page, page.Root()), GetParam().maxDocuments);
  // Covers the main document only, as the selection does not enter frames; this bound holds for
  // every case, whatever limit it aims at.
  EXPECT_LE(page.All("*").size(), 50000u);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PageLoadBudget,
    ::testing::Values(
        LoadCase{"SelfFrame",
                 [] {
                   // The page would hold itself without end, so the frame stays empty and one
                   // document remains.
                   return Files{{L"p0.htm", Page("<frame src=\"p0.htm\"></frame>")}};
                 },
                 L"holds it", 1},
        LoadCase{"FrameOfAFrame",
                 [] {
                   // The circle closes at the second page, which leaves two documents. The "./"
                   // makes sure that addresses are compared after they are resolved.
                   return Files{{L"p0.htm", Page("<frame src=\"p1.htm\"></frame>")},
                                {L"p1.htm", Page("<frame src=\"./p0.htm\"></frame>")}};
                 },
                 L"holds it", 2},
        LoadCase{"FortyPageChain", [] { return winsim::testing::ChainedDeepFrames("p", 41, 0, ""); },
                 L"frames nest deeper than 8", 9},
        LoadCase{"SelfIncludes",
                 [] {
                   // With two includes per page the work would double at each level, so a limit on
                   // depth alone still allows hundreds of copies; the message must nevertheless
                   // come once.
                   return Files{{L"p0.htm", Page("<include src=\"p0.htm\"/><include src=\"p0.htm\"/>")}};
                 },
                 L"included pages nest deeper than 8 levels", 1},
        LoadCase{"Attributes",
                 [] {
                   return Files{{L"p0.htm", Page("<p " + Attributes(200000) + ">x</p>")}};
                 },
                 L"attributes", 1},
        LoadCase{"FiveMegabytes",
                 [] {
                   // 5 << 20 is 5,242,880 characters of plain text, so only the size can trip a
                   // limit here.
                   return Files{{L"p0.htm", Page(std::string(5 << 20, 'x'))}};
                 },
                 L"bytes", 1},
        LoadCase{"Elements",
                 [] {
                   // Twice the 50000 elements allowed, side by side, so that depth plays no part.
                   return Files{{L"p0.htm", Page(Times("<div></div>", 100000))}};
                 },
                 L"elements", 1},
        LoadCase{"ElementsOfAnInclude",
                 [] {
                   // The main page is tiny; the included elements must count towards the page that
                   // takes them in.
                   return Files{{L"p0.htm", Page("<include src=\"p1.htm\"/>")},
                                {L"p1.htm", Page(Times("<div></div>", 100000))}};
                 },
                 L"elements", 1},
        LoadCase{"SheetImportingItself",
                 [] {
                   Files files = winsim::testing::ImportFanOut(L"p0.htm", 0, 10);
                   // Replaces the generated sheet with one that imports itself ten times. Ten
                   // refusals must still give one message.
                   files[L"s0.css"] = Times("@import url(./s0.css);\n", 10);
                   return files;
                 },
                 L"a style sheet imports one that imports it", 1},
        LoadCase{"ImportFanOut", [] { return winsim::testing::ImportFanOut(L"p0.htm", 8, 4); }, L"documents",
                 1},
        LoadCase{"DeepImports", [] { return winsim::testing::ImportFanOut(L"p0.htm", 20, 2); },
                 L"style sheets import each other deeper than 8 levels", 1},
        LoadCase{"ThousandsOfImports", [] { return winsim::testing::ImportFanOut(L"p0.htm", 1, 3000); },
                 L"documents", 1},
        LoadCase{"ThousandsOfFrames", [] { return winsim::testing::ManyFrames(L"p0.htm", 3000, L"p1.htm"); },
                 L"documents", 32},
        LoadCase{"ThousandsOfSelfFrames",
                 [] { return winsim::testing::ManyFrames(L"p0.htm", 3000, L"p0.htm"); }, L"holds it", 1},
        LoadCase{"RulesTimesElements",
                 [] { return winsim::testing::RulesOverElements(L"p0.htm", 100000, 20000); }, L"selectors",
                 1},
        LoadCase{"NegatedList",
                 [] { return winsim::testing::NegatedListOverElements(L"p0.htm", 200000, 2000); },
                 L"selectors", 1},
        LoadCase{"SelectorList",
                 [] {
                   // A single rule with a list of 200000 selectors, so counting rules would not
                   // catch it.
                   return Files{{L"p0.htm", Page("<style>" + Times("div > p.x, ", 200000) +
                                                 "p { display: none }</style>")}};
                 },
                 L"selectors", 1},
        LoadCase{"Paragraphs",
                 [] {
                   // At 17 bytes a paragraph this is 4,250,000 bytes, less than the FiveMegabytes
                   // case, and the elements must be what ends it. The message names a byte.
                   return Files{{L"p0.htm", Page(Times("<p>paragraph</p>\n", 250000))}};
                 },
                 L"more than 50000 elements at byte", 1},
        LoadCase{"ElementsOfFrames",
                 [] {
                   // No page goes over 50000 by itself, but four frames of 20000 divs do together,
                   // so the count must run across the documents of one load. Five is the main
                   // document plus its four frames.
                   return Files{{L"p0.htm", Page(Times("<frame src=\"p1.htm\"></frame>", 4))},
                                {L"p1.htm", Page(Times("<div></div>", 20000))}};
                 },
                 L"elements", 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace html

// The mirror's pages and sheets: what a browser gets of a window, and what a
// hostile page cannot make it do.
#include <gtest/gtest.h>

#include <winsim/html.h>
#include <winsim/testing/html_page.h>
#include <winsim/testing/machine_test.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

namespace html {
namespace {

using winsim::testing::CreateEngineWindow;
using winsim::testing::HtmlPage;

// Both lists hold plain substrings of the mirror's output, compared byte for byte, so attribute
// order and the form of escapes count.
struct PageCase {
  // Used as the test's name suffix, so it must be unique here and made of letters, digits or
  // underscores.
  const char* name;
  const char* body;
  std::vector<std::string> present;
  // One hit anywhere fails the case, in text and values as well as in tags, so the ids and texts
  // of a body must not contain these strings by chance.
  std::vector<std::string> absent;
};

// GoogleTest finds this through the namespace of PageCase and prints the name instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const PageCase& c) {
  return out << c.name;
}

class MirrorPageTest : public winsim::testing::MachineTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(MirrorPageTest, PagesCarryWhatTheBrowserNeedsAndNothingThatActs) {
  const PageCase& c = GetParam();
  HWND hwnd = CreateEngineWindow();
  ASSERT_NE(hwnd, nullptr);
  // The page lies in ui, so its logo.png resolves to ui/logo.png, which the mirror's address
  // carries with each colon as %3A and each slash as %2F.
  HtmlPage page({{L"ui/main.htm", std::string("<html><head></head><body>") + c.body + "</body></html>"},
                 {L"ui/logo.png", "png"}},
                hwnd);
  page.Load(L"ui/main.htm");
  const std::string html = winsim::ui::MirrorDocument(hwnd, "/m/").html;
  for (const auto& text : c.present) EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
  for (const auto& text : c.absent) EXPECT_EQ(html.find(text), std::string::npos) << text << "\n" << html;
  DestroyWindow(hwnd);
}

// A name after # inside a tag is a short form of the id, so finding id="p" shows that the element
// stayed while the script went. In QuotesInValues the parsed value holds a bare quote and a
// less-than sign, which must be escaped anew. The &#9; in the link is a tab, which browsers drop
// from a scheme, so the address still reads as javascript. The password has seven characters and
// its mask eight stars, so the mask does not show the length.
INSTANTIATE_TEST_SUITE_P(
    Pages, MirrorPageTest,
    ::testing::Values(
        PageCase{"Script", "<script>alert(1)</script><p #p>x</p>", {"id=\"p\""}, {"script", "alert"}},
        PageCase{
            "Handlers", "<button #b onclick=\"alert(1)\">b</button>", {"id=\"b\""}, {"onclick", "alert"}},
        PageCase{"ScriptLink",
                 "<a #l href=\" JavaScript:alert(1)\">l</a><a #m href=\"http://example.test/\">m</a>",
                 {"id=\"l\"", "href=\"http://example.test/\""},
                 {"alert"}},
        PageCase{"Refresh",
                 "<meta http-equiv=\"refresh\" content=\"0;url=http://example.test/\">",
                 {},
                 {"refresh"}},
        PageCase{"MarkupAsText", "<p #t>&lt;b&gt; &amp; \"q\"</p>", {">&lt;b&gt; &amp; \"q\"</p>"}, {"<b>"}},
        PageCase{"QuotesInValues", "<p #v title='a\"b&lt;'>v</p>", {"title=\"a&quot;b&lt;\""}, {}},
        PageCase{"ImagesThroughTheMirror",
                 "<img #i src=\"logo.png\"><iframe src=\"http://example.test/\"></iframe>",
                 {"src=\"/m/file?url=app%3A%2F%2Fbase%2Fui%2Flogo.png\""},
                 {"example.test"}},
        PageCase{
            "StatesAndValues",
            "<input #c type=\"checkbox\" checked><button #d disabled>d</button><input #n value=\"typed\">"
            "<span #h style=\"display: none\">h</span>",
            {"state-checked=\"\" checked=\"\"", "state-disabled=\"\" disabled=\"\"", "value=\"typed\"",
             "id=\"h\" style=\"display: none\" winsim-hidden"},
            {}},
        PageCase{"Password",
                 "<input #s type=\"password\" value=\"hunter2\">",
                 {"value=\"********\""},
                 {"hunter2"}},
        PageCase{"ForeignContentIsInert",
                 "<svg #g><style>&lt;img src=x onerror=alert(1)&gt;{} <img src=y "
                 "onerror=alert(2)>{}</style></svg>",
                 {"<winsim-svg", "id=\"g\""},
                 {"<svg", "<img src=y"}},
        PageCase{"OnlyAllowedElementsAttributesAndSchemes",
                 "<object #o data=\"http://example.test/x\"></object><embed src=\"http://example.test/y\">"
                 "<a #t href=\"java&#9;script:alert(1)\">t</a><a #u href=\"#top\">u</a>"
                 "<p #f formaction=\"http://example.test/z\">f</p>",
                 {"<winsim-object", "<winsim-embed", "id=\"t\"", "href=\"#top\"", "id=\"f\""},
                 {"<object", "<embed", "example.test", "alert"}},
        PageCase{
            "OtherAttributesAsInertMarkers",
            "<p #m view-state=\"error\" overlay=\"\" link=\"http://example.test/\" "
            "onfocusin=\"go\" winsim-hidden=\"x\" note=\"a.b c-d\">m</p>",
            {"winsim-attr-view-state=\"error\"", "winsim-attr-overlay=\"\"", "winsim-attr-note=\"a.b c-d\""},
            {" view-state=", "example.test", "onfocusin", "winsim-hidden=\"x\""}},
        PageCase{"RenamedControls",
                 "<select #s><option #o1>one</option><option #o2 selected>two</option></select>",
                 {"<winsim-select", "<winsim-option", "id=\"o2\" state-current"},
                 {"<select", "<option"}}),
    [](const auto& info) { return std::string(info.param.name); });

class MirrorSheetTest : public winsim::testing::MachineTest {};

// Sheets must be renamed as pages are: MirrorPageTest expects option to become winsim-option and a
// checked box to carry state-checked, so option:checked has to become
// winsim-option[state-checked], or the rule would match nothing in the browser.
TEST_F(MirrorSheetTest, SheetsKeepWhatHoldsWithStatesAsAttributes) {
  HWND hwnd = CreateEngineWindow();
  ASSERT_NE(hwnd, nullptr);
  // Addresses in a sheet are relative to the sheet, not the page: from ui/s/main.css,
  // ../fonts/body.ttf is ui/fonts/body.ttf and bg.png is ui/s/bg.png.
  HtmlPage page({{L"ui/main.htm",
                  "<html><head><link rel=\"stylesheet\" href=\"s/main.css\"></head><body></body></html>"},
                 {L"ui/s/main.css",
                  "@import \"more.css\";\n"
                  "option:checked, .select, select > option, #x:disabled { color: red }\n"
                  "body[overlay] .x, [ view-state=\"e\"], [title], a[href] { color: red }\n"
                  "@font-face { font-family: Body; src: url('../fonts/body.ttf') }\n"
                  "@media locale == \"fr\" { .fr { color: blue } }\n"
                  "@media not (locale: fr) { .other { background: url(bg.png) } }\n"
                  "@media nosuchvariable { .deep { color: green } }"},
                 {L"ui/s/more.css", ".more { color: red }"}},
                hwnd);
  page.Load(L"ui/main.htm");
  const std::string css = winsim::ui::MirrorFile(hwnd, L"app://base/ui/s/main.css", "/m/");
  // Spacing is kept, as the blank after the bracket before view-state shows. The class .select,
  // title and href stay as written.
  for (const char* text :
       {"@import url(\"/m/file?url=app%3A%2F%2Fbase%2Fui%2Fs%2Fmore.css\");",
        "winsim-option[state-checked], .select, winsim-select > winsim-option, #x[state-disabled]",
        "body[winsim-attr-overlay] .x, [ winsim-attr-view-state=\"e\"], [title], a[href]",
        "url(\"/m/file?url=app%3A%2F%2Fbase%2Fui%2Ffonts%2Fbody.ttf\")",
        ".other { background: url(\"/m/file?url=app%3A%2F%2Fbase%2Fui%2Fs%2Fbg.png\") }"})
    EXPECT_NE(css.find(text), std::string::npos) << text << "\n" << css;
  EXPECT_EQ(css.find(".fr"), std::string::npos) << "the locale is not French: " << css;
  // A condition on an unknown variable counts as false, so its block is dropped.
  EXPECT_EQ(css.find(".deep"), std::string::npos) << css;
  // Outside the window's pages, or climbing out of them: refused, nothing asked of the host.
  const size_t asked = page.requests.size();
  // The second address climbs past the root: one .. leaves ui, the next leaves base. The last
  // spells .. as %2e%2e before a single backslash, so a search for a literal ../ would not find
  // it.
  for (const wchar_t* url : {L"file:///etc/passwd", L"app://base/ui/../../secret.txt",
                             L"app://other/ui/main.css", L"app://base/ui/%2e%2e\\x"})
    EXPECT_THROW(winsim::ui::MirrorFile(hwnd, url, "/m/"), winsim::ui::AutomationError) << url;
  // The count was taken after main.css was mirrored, so only these four addresses could raise it.
  EXPECT_EQ(page.requests.size(), asked);
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace html

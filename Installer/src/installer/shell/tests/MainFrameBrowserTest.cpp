// A user walks the installer's own main window in a browser: the
// installation manager framed in the main frame with its sheets, the close
// button's question over the dimmed page, then the interrupted page, whose
// FINISH ends the run. In a browser narrower than the machine's screen the
// user chooses the language from the custom setup's drop-down list and
// follows the install that NEXT starts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/host_file.h>
#include <winsim/testing/browser.h>
#include <winsim/testing/mirror_server.h>
#include <winsim/testing/processes.h>
#include <winsim/trust.h>

#include "InstallerRun.h"

namespace installer_test {
namespace {

// JavaScript: the document of the mirrored window whose page (or one of its
// frames' pages) has an element matching `selector`; null while none has.
std::string WindowWith(const std::string& selector) {
  return "[...document.querySelectorAll('.window.page iframe')].map((w) => w.contentDocument).find((d) => d "
         "&& "
         "d.readyState === 'complete' && (d.querySelector('" +
         selector +
         "') || [...d.querySelectorAll('iframe[winsim-frame]')].some((f) => f.contentDocument && "
         "f.contentDocument.querySelector('" +
         selector + "'))))";
}

// JavaScript: the element matching `selector` in that window, in its page or
// a shown frame's.
std::string ElementIn(const std::string& selector) {
  return "(() => { const d = " + WindowWith(selector) + "; const q = d.querySelector('" + selector +
         "'); if (q) return q; for (const f of "
         "d.querySelectorAll('iframe[winsim-frame]:not([winsim-hidden])')) { "
         "const e = "
         "f.contentDocument && f.contentDocument.querySelector('" +
         selector + "'); if (e) return e; } })()";
}

// JavaScript: the point of the browser's page at the middle of the element matching `selector`.
std::string MiddleOf(const std::string& selector) {
  return winsim::testing::Browser::MiddleOf(ElementIn(selector));
}

// The log line that holds the offset.
std::string LineAt(const std::string& log, std::size_t at) {
  const std::size_t start = log.rfind('\n', at) + 1;
  return log.substr(start, log.find('\n', at) - start);
}

class MainFrameBrowserTest : public InstallerTest {
 protected:
  void Click(winsim::testing::Browser& browser, const std::string& selector) {
    ClickElement(browser, ElementIn(selector));
  }
  // A page that reloads meanwhile (its window's state changed), or a frame not shown yet, is looked at
  // again until the element is there.
  void ClickElement(winsim::testing::Browser& browser, const std::string& element) {
    ASSERT_TRUE(browser.ClickOn(element, winsim::testing::Browser::kPatience)) << "no " << element;
  }
};

// The opacity the browser draws the page that holds `selector` with.
std::string OpacityOfPageWith(const std::string& selector) {
  return "getComputedStyle(" + ElementIn(selector) + ".ownerDocument.body).opacity";
}

TEST_F(MainFrameBrowserTest, AUserLeavesTheInstallationManagerFromABrowser) {
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  SetLogLevel(L"Debug");
  auto run =
      std::async(std::launch::async, [&] { return WinsimRun(L"\"" + Installer() + L"\" /uninstall"); });
  const EndsTheRun endsTheRun;
  winsim::testing::MirrorServer mirror(WINSIM_TOOL);
  winsim::testing::Browser browser;
  browser.Open(mirror.url());

  ASSERT_TRUE(browser.WaitFor(WindowWith("#remove"), winsim::testing::Browser::kPatience))
      << "the framed page is shown";
  EXPECT_EQ(browser.Evaluate(OpacityOfPageWith("#remove")), "1");
  EXPECT_EQ(browser.Evaluate("getComputedStyle(" + ElementIn(".action-text") + ").color"),
            "rgb(108, 115, 128)");
  EXPECT_TRUE(browser.Evaluate(WindowWith("#close") + ".querySelector('#close') !== null").get<bool>())
      << "the main frame's own button";

  // The main frame's own button is reported once, with the page it shows.
  Click(browser, "#close");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#yes"), winsim::testing::Browser::kPatience))
      << "the question is shown";
  // The page under the question is dimmed, as the main frame draws it while a popup is up.
  EXPECT_TRUE(
      browser.WaitFor(OpacityOfPageWith("#remove") + " === '0.35'", winsim::testing::Browser::kPatience))
      << browser.Evaluate(OpacityOfPageWith("#remove"));
  EXPECT_NE(LogText().find("CLICK cmd:0 CompositeView/UninstallWelcome src:uninstall-welcome.htm #close"),
            std::string::npos)
      << LogText();

  // The question's own button: its press, then its click.
  Click(browser, "#yes");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#finish"), winsim::testing::Browser::kPatience))
      << "the interrupted page";
  const std::string log = LogText();
  const std::size_t press = log.find("CLICK cmd:1 "), click = log.find("CLICK cmd:0 ", press);
  ASSERT_NE(press, std::string::npos) << log;
  ASSERT_NE(click, std::string::npos) << log;
  EXPECT_NE(LineAt(log, press).find(" #yes"), std::string::npos) << log;
  EXPECT_NE(LineAt(log, click).find(" #yes"), std::string::npos) << log;

  Click(browser, "#finish");
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << LogText();
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(
      browser.WaitFor("!document.querySelector('.window.page')", winsim::testing::Browser::kPatience));
}

// The machine's screen is wider than the browser: it is drawn scaled to fit,
// NEXT in view. The language list opens under a click and shows every
// language, the Japanese one in its own script; a choice there, or the arrow
// keys on the select, change the language of the page. NEXT then shows the
// install's balloon in the screen's corner, in view.
TEST_F(MainFrameBrowserTest, AUserChoosesTheLanguageInABrowserNarrowerThanTheScreen) {
  SetSetting("/network/isolated", "true");
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  auto run = std::async(std::launch::async, [&] { return WinsimRun(L"\"" + Installer() + L"\""); });
  const EndsTheRun endsTheRun;
  winsim::testing::MirrorServer mirror(WINSIM_TOOL);
  winsim::testing::Browser browser;
  browser.Open(mirror.url());
  browser.Call("Emulation.setDeviceMetricsOverride",
               {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
  ASSERT_TRUE(browser.WaitFor(WindowWith("#Next"), winsim::testing::Browser::kPatience))
      << "the welcome page";
  ASSERT_TRUE(browser.WaitFor("innerWidth === 1280 && document.body.dataset.scale < 1",
                              winsim::testing::Browser::kPatience));
  // The element's middle is in the browser's view (looked at until a page that reloads is there).
  const auto inView = [&](const std::string& selector) {
    return browser.WaitFor("((p) => p[0] > 0 && p[0] < innerWidth && p[1] > 0 && p[1] < innerHeight)(" +
                               MiddleOf(selector) + ")",
                           winsim::testing::Browser::kPatience);
  };
  EXPECT_TRUE(browser.Evaluate(
                  "document.querySelector('#view').getBoundingClientRect().right <= innerWidth") == true);
  EXPECT_TRUE(inView("#Next"));

  Click(browser, "#advanced_options");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#language-select"), winsim::testing::Browser::kPatience))
      << "the custom setup";
  const std::string select = ElementIn("#language-select");
  const std::string title = ElementIn(".page-title") + ".textContent";
  const std::string list = select + ".ownerDocument.querySelector('[winsim-list]')";
  EXPECT_EQ(browser.Evaluate(title), "Custom Setup");
  EXPECT_TRUE(inView("#next"));
  // The shortcut boxes carry the tree's marks, drawn from its images, not the browser's own boxes.
  for (const char* box : {"#desktop-shortcut", "#quickLaunch-shortcut"}) {
    const std::string style = "getComputedStyle(" + ElementIn(box) + ")";
    EXPECT_EQ(browser.Evaluate(style + ".appearance"), "none") << box;
    EXPECT_NE(browser.Evaluate(style + ".backgroundImage").get<std::string>().find("checkbox-checked.svg"),
              std::string::npos)
        << box;
  }

  // A click opens the list over the page, every language in view.
  ClickElement(browser, select);
  ASSERT_TRUE(browser.WaitFor(list, winsim::testing::Browser::kPatience)) << "the list opens";
  EXPECT_EQ(browser.Evaluate("[..." + list + ".children].map((item) => item.textContent).join()"),
            "English,Français,Deutsch,Español,Português,Italiano,Русский,日本語");
  const std::string japanese = list + ".lastElementChild";
  const auto rect = browser.Evaluate("(() => { const r = " + japanese +
                                     ".getBoundingClientRect(); return [r.top, r.bottom, r.height, " +
                                     japanese + ".ownerDocument.defaultView.innerHeight]; })()");
  EXPECT_GT(rect[2].get<double>(), 0);
  EXPECT_GE(rect[0].get<double>(), 0);
  EXPECT_LE(rect[1].get<double>(), rect[3].get<double>());
  EXPECT_TRUE(
      browser.Evaluate("(() => { const item = " + japanese +
                       "; const canvas = item.ownerDocument.createElement('canvas'); "
                       "const pen = canvas.getContext('2d'); const style = getComputedStyle(item); "
                       "pen.font = style.fontSize + ' ' + style.fontFamily; "
                       "const glyph = (text) => { pen.clearRect(0, 0, 300, 150); pen.fillText(text, 10, "
                       "50); return pen.getImageData(0, 0, 300, 150).data.join(); }; "
                       "return glyph('日') !== glyph('本'); })()") == true)
      << "drawn in glyphs, not in the boxes of a font that lacks them";
  // A click elsewhere closes it and changes nothing.
  Click(browser, ".page-text");
  ASSERT_TRUE(browser.WaitFor("!" + list, winsim::testing::Browser::kPatience)) << "the list closes";
  ClickElement(browser, select);
  ASSERT_TRUE(browser.WaitFor(list, winsim::testing::Browser::kPatience));
  ClickElement(browser, japanese);
  EXPECT_TRUE(browser.WaitFor(title + " === 'カスタム セットアップ'", winsim::testing::Browser::kPatience))
      << browser.Evaluate(title);
  EXPECT_TRUE(browser.WaitFor(select + ".querySelector('[state-current]').textContent === '日本語'",
                              winsim::testing::Browser::kPatience));

  // The select keeps the focus through the page's reload; the arrow keys choose the language before and
  // after.
  ASSERT_TRUE(browser.WaitFor(select + ".ownerDocument.activeElement === " + select,
                              winsim::testing::Browser::kPatience));
  browser.Press("ArrowUp");
  EXPECT_TRUE(browser.WaitFor(title + " === 'Выборочная установка'", winsim::testing::Browser::kPatience))
      << browser.Evaluate(title);
  ASSERT_TRUE(browser.WaitFor(select + ".ownerDocument.activeElement === " + select,
                              winsim::testing::Browser::kPatience));
  browser.Press("ArrowDown");
  EXPECT_TRUE(browser.WaitFor(title + " === 'カスタム セットアップ'", winsim::testing::Browser::kPatience))
      << browser.Evaluate(title);

  // The install goes on in the background (on this isolated machine its download fails): its balloon, in
  // the screen's corner, is in view. This machine has no desktop shell, and the screen says how to start one.
  Click(browser, "#next");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#Next"), winsim::testing::Browser::kPatience))
      << "the welcome page";
  Click(browser, "#Next");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#progress-text"), winsim::testing::Browser::kPatience))
      << "the balloon";
  EXPECT_TRUE(inView("#progress-text"));
  EXPECT_TRUE(browser.WaitFor(ElementIn("#progress-text") + ".textContent !== ''",
                              winsim::testing::Browser::kPatience));
  EXPECT_NE(browser.Evaluate("document.querySelector('#tray .note').textContent")
                .get<std::string>()
                .find("\"winsim run explorer.exe\""),
            std::string::npos);
}

}  // namespace
}  // namespace installer_test

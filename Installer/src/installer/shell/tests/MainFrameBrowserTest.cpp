// A user walks the installer's own main window in a browser: the
// installation manager framed in the main frame with its sheets, the close
// button's question over it, then the interrupted page, whose FINISH ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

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

// JavaScript: the element matching `selector` in that window, and a point of
// the browser's page at its middle.
std::string ElementIn(const std::string& selector) {
  return "(() => { const d = " + WindowWith(selector) + "; const q = d.querySelector('" + selector +
         "'); if (q) return q; for (const f of d.querySelectorAll('iframe[winsim-frame]')) { const e = "
         "f.contentDocument && f.contentDocument.querySelector('" +
         selector + "'); if (e) return e; } })()";
}

std::string MiddleOf(const std::string& selector) {
  return "(() => { const e = " + ElementIn(selector) +
         "; let x = 0, y = 0; for (let w = e.ownerDocument.defaultView; w.frameElement; w = w.parent) { "
         "const r = "
         "w.frameElement.getBoundingClientRect(); x += r.left; y += r.top; } const r = "
         "e.getBoundingClientRect(); return [x + r.left + r.width / 2, y + r.top + r.height / 2]; })()";
}

// The log line that holds the offset.
std::string LineAt(const std::string& log, std::size_t at) {
  const std::size_t start = log.rfind('\n', at) + 1;
  return log.substr(start, log.find('\n', at) - start);
}

class MainFrameBrowserTest : public InstallerTest {
 protected:
  void Click(winsim::testing::Browser& browser, const std::string& selector) {
    const auto point = browser.Evaluate(MiddleOf(selector));
    browser.Click(point[0].get<double>(), point[1].get<double>());
  }
};

TEST_F(MainFrameBrowserTest, AUserLeavesTheInstallationManagerFromABrowser) {
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  SetLogLevel(L"Debug");
  auto run =
      std::async(std::launch::async, [&] { return WinsimRun(L"\"" + Installer() + L"\" /uninstall"); });
  // A test that stops early ends the run before it waits for it.
  struct EndsTheRun {
    ~EndsTheRun() { winsim::testing::EndOtherProcesses(); }
  } endsTheRun;
  winsim::testing::MirrorServer mirror(WINSIM_TOOL);
  winsim::testing::Browser browser;
  browser.Open(mirror.url());

  ASSERT_TRUE(browser.WaitFor(WindowWith("#remove"), winsim::testing::Browser::kPatience))
      << "the framed page is shown";
  EXPECT_EQ(browser.Evaluate("getComputedStyle(" + ElementIn(".action-text") + ").color"),
            "rgb(108, 115, 128)");
  EXPECT_TRUE(browser.Evaluate(WindowWith("#close") + ".querySelector('#close') !== null").get<bool>())
      << "the main frame's own button";

  // The main frame's own button is reported once, with the page it shows.
  Click(browser, "#close");
  ASSERT_TRUE(browser.WaitFor(WindowWith("#yes"), winsim::testing::Browser::kPatience))
      << "the question is shown";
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

}  // namespace
}  // namespace installer_test

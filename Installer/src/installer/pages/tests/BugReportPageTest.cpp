// The bug report page after a crash, driven as a user does: the placeholder
// while the text area is empty, SEND with the text as typed (one report, its
// description escaped once before the SOAP writer escapes it again), DON'T
// SEND and the cross without any report.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <winsim/host_file.h>
#include <winsim/testing/bug_tracking_service.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "crash/BugReport.h"
#include "crash/ServiceBugTracking.h"
#include "pages/BugReportPopup.h"
#include "pages/PopupHost.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;
using winsim::testing::BugTrackingService;

constexpr wchar_t kPage[] = L"ui/critical-error-popup.htm";

// The page and its sheets as the build embeds them; tells another thread when the page loads.
class PageStorage : public GuiFramework::testing::MemoryStorage {
 public:
  // Reads each regular file below the resources' "ui" folder in binary, so no line end is changed.
  // The key is the path relative to the root with forward slashes, as in
  // "ui/critical-error-popup.htm", which is the form kPage and the page loads use.
  PageStorage() {
    const fs::path root(RESOURCES_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(root / "ui")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[winsim::FromUtf8(fs::relative(entry.path(), root).generic_string())] = bytes.str();
    }
  }
  std::shared_ptr<GuiFramework::IStorageItem> Load(const std::wstring& path) override {
    // Only the popup's own page counts; its sheets and pictures pass without a signal. The flag is
    // set under the lock, so a waiter cannot miss the change between its check and its sleep.
    if (path == kPage) {
      std::lock_guard lock(mutex_);
      loaded_ = true;
      changed_.notify_all();
    }
    return MemoryStorage::Load(path);
  }
  // False after ten seconds without a load. The flag is not reset, so a wait that begins after the
  // load returns at once.
  bool WaitForPage() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return loaded_; });
  }

 private:
  // Guards loaded_, which the thread that loads the page writes and the user's thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loaded_ = false;
};

// Gives the popup the test's context and no main frame, so the popup has to stand on its own,
// without an owner window from here.
class ContextHost : public IPopupHost {
 public:
  explicit ContextHost(GuiFramework::ViewContext context) : context_(std::move(context)) {}
  GuiFramework::ViewContext GetViewContext() override { return context_; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return nullptr; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return nullptr; }

 private:
  GuiFramework::ViewContext context_;
};

struct PageCase {
  const char* name;
  // Typed into the text area; null: the text is set as its value.
  const wchar_t* keys;
  // The text area's content then.
  const wchar_t* text;
  // The selector of the button that ends the popup, and whether exactly one report must have
  // arrived afterwards.
  const char* button;
  bool sends;
  // The text comes this many times over (made when the case runs).
  int repeat = 1;
};

// Both the typing and the final comparison build the text here, so the two cannot differ; a repeat
// of 1 gives the text itself.
std::wstring Text(const PageCase& c) {
  std::wstring text;
  for (int i = 0; i < c.repeat; ++i) text += c.text;
  return text;
}

std::ostream& operator<<(std::ostream& out, const PageCase& c) {
  return out << c.name;
}

class BugReportPageTest : public GuiFramework::testing::ViewTest,
                          public ::testing::WithParamInterface<PageCase> {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    pages_ = std::make_shared<PageStorage>();
    // ContextHost keeps a copy of the context, so the storage must be in place before the host is
    // made.
    context.storage = pages_;
    SetPopupHost(std::make_shared<ContextHost>(context));
    const std::string host = "bugs.quorvel.invalid";
    const auto root = pki_.Root("root", "/CN=Bug Tracking Test Root");
    const auto server = pki_.Issue(
        "server", root,
        winsim::testing::CertificateRequest("/CN=" + host).Usage("serverAuth").AltName("DNS:" + host));
    // The service's certificate is issued by this test's own root for the host's name. Without the
    // root among the trusted ones, the TLS connection would be refused and no report would arrive.
    winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
    service_ = std::make_unique<BugTrackingService>(ServiceBugTracking::ServiceNamespace(),
                                                    server.certificate, server.key);
    service_->AnswerReport(42, true);
    SetSetting("/network/isolated", "true");
    // Leads port 443 of the host to the port the local service got when it started, so the service
    // must exist before this setting is written.
    SetSetting("/network/endpoints",
               "{\"" + host + ":443\": \"127.0.0.1:" + std::to_string(service_->Port()) + "\"}");
    SetSetting("/network/deadlineSeconds", "3");
  }
  void TearDown() override {
    // The host goes first, since its copy of the context still refers to the page storage and to
    // what ViewTest set up.
    SetPopupHost(nullptr);
    service_.reset();
    ViewTest::TearDown();
  }

  // The page's window, once the popup shows it.
  HWND PageWindow() {
    // The window is searched for once, right after the page's load, so it must already exist when
    // its page is requested. Null means that no page came in time or no window of the class was
    // found.
    if (!pages_->WaitForPage()) return nullptr;
    for (const auto& info : winsim::user::ListWindows())
      if (info.className == L"GuiFramework::HtmlView") return info.window;
    return nullptr;
  }

  std::shared_ptr<PageStorage> pages_;
  winsim::testing::TestPki pki_;
  std::unique_ptr<BugTrackingService> service_;
};

TEST_P(BugReportPageTest, TheButtonSendsTheTextAsTypedOrNothing) {
  const PageCase& c = GetParam();
  // The popup is shown on the test's own thread, which is busy until a button closes it, so the
  // user has to act from a second thread.
  auto user = std::async(std::launch::async, [this, &c] {
    const HWND window = PageWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(winsim::ui::CanAct(window, "#placeholder")) << "shown while the text area is empty";
    const std::wstring text = Text(c);
    if (!text.empty()) {
      // One letter is typed and erased first, so the placeholder is seen to go and to come back
      // before the case's own text is entered. The empty text skips all of this and goes straight
      // to the button.
      winsim::ui::PressKeys(window, "#descriptions", L"a");
      EXPECT_FALSE(winsim::ui::CanAct(window, "#placeholder")) << "hidden while there is text";
      winsim::ui::PressKeys(window, "#descriptions", L"{BACK}");
      EXPECT_TRUE(winsim::ui::CanAct(window, "#placeholder")) << "shown again once emptied";
      if (c.keys) {
        winsim::ui::PressKeys(window, "#descriptions", c.keys);
      } else {
        // The long text is set in one step instead of key by key: 21 characters 4200 times over
        // make 88,200.
        winsim::ui::SetValue(window, "#descriptions", text);
      }
      EXPECT_FALSE(winsim::ui::CanAct(window, "#placeholder"));
    }
    winsim::ui::Click(window, c.button);
  });
  ShowBugReportPopup();
  // Waits for the user's thread and passes on an exception from it, before the service is asked
  // for its reports.
  user.get();

  const auto reports = service_->Reports();
  if (!c.sends) {
    EXPECT_TRUE(reports.empty());
    return;
  }
  ASSERT_EQ(reports.size(), 1u);
  // The service has undone the escaping of the SOAP writer, so the one applied to the description
  // before it remains; the expected text is therefore escaped once too.
  EXPECT_EQ(reports[0].Field("Description"), winsim::ToUtf8(EscapeXmlText(Text(c))));
}

// An ENTER key counts as a single line feed in the text. The empty text is still sent as a report,
// while the last two cases type a text and must send nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, BugReportPageTest,
    ::testing::Values(PageCase{"SendsTypedText", L"Grüße, x<y&z", L"Grüße, x<y&z", "#send-report", true},
                      PageCase{"SendsLineBreaks", L"first line{ENTER}second \"line\"{ENTER}",
                               L"first line\nsecond \"line\"\n", "#send-report", true},
                      PageCase{"SendsAnEmptyText", L"", L"", "#send-report", true},
                      PageCase{"SendsALongTextWithMarkup", nullptr, L"<b>bold</b> & \"more\"\n",
                               "#send-report", true, 4200},
                      PageCase{"DoNotSend", L"typed", L"typed", "#not-send-report", false},
                      PageCase{"Cross", L"typed", L"typed", "#close", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller

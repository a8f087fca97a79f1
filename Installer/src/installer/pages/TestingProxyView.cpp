/*
 * Runs the proxy test on a worker thread and shows its outcome in the dialog. The view's shown
 * signal starts the worker and its close signal interrupts it. The result returns through
 * ShowResult, which moves itself to the dialog's thread.
 */
#include "pages/TestingProxyView.h"

#include <winsim/html.h>

#include "http/ClientImpl.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

TestingProxyView::TestingProxyView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : BaseHtmlView(pagePath, "TestingProxy", context) {}

void TestingProxyView::ShowResult(const std::wstring& text, bool success) {
  if (InvokeRequired()) {
    // The text is captured by value because the worker's string may be gone when the call runs.
    BeginInvoke([this, text, success] { ShowResult(text, success); });
    return;
  }
  LOG_INST(Info) << (success ? "Proxy test succeeded" : "Proxy test failed");
  select("#testing-text").collapse();
  select(".loader-view").collapse();
  select(success ? ".test-success" : ".test-failed").visible();
}

BOOL TestingProxyView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (BaseHtmlView::HandleEvent(element, params)) return 1;
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(element, ".close-btn,#close")) closeRequested_();
  return 0;
}

TestingProxyPresenter::TestingProxyPresenter(ITestingProxyView* view,
                                             std::shared_ptr<ITestingProxyView> viewOwner)
    : view_(view), viewOwner_(std::move(viewOwner)) {
  view_->ConnectClose([this] { OnClose(); });
  view_->ConnectShown([this] { StartTest(); });
}

TestingProxyPresenter::~TestingProxyPresenter() {
  worker_.interrupt();
  // Interrupting does not stop the thread at once, so the join waits for it to finish.
  if (worker_.joinable()) worker_.join();
}

void TestingProxyPresenter::OnClose() {
  // No join here, so closing does not wait for the request.
  worker_.interrupt();
  view_->Close();
}

void TestingProxyPresenter::StartTest() {
  // A finished thread stays joinable until it is joined, so showing the window again starts no
  // second test.
  if (worker_.joinable()) return;
  worker_ = boost::thread(&TestingProxyPresenter::TestWorker, std::weak_ptr<ITestingProxyView>(viewOwner_));
}

void TestingProxyPresenter::TestWorker(std::weak_ptr<ITestingProxyView> view) {
  bool succeeded = false;
  try {
    http::ClientImpl client(Options::OptionsImpl::Instance().CreateHttpSettings());
    const std::string url = WebDownloaderData::Instance().GetModuleUrl(tavr::Main);
    // interruption_requested neither throws nor clears the request, so the check after the try
    // block still sees it.
    const http::ContentInfo info = client.GetContentInfo(
        url, [](double, double) { return !boost::this_thread::interruption_requested(); });
    // An answer without a content name counts as a failure.
    succeeded = !info.name.empty();
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Proxy test: " << e.what();
  }
  if (boost::this_thread::interruption_requested()) return;
  if (const auto shown = view.lock())
    shown->ShowResult(__getttext_translate(succeeded ? L"Test succeeded" : L"Test failed"), succeeded);
}

}  // namespace TrelisInstaller

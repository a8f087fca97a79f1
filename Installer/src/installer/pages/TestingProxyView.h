// The proxy test dialog "ui/popup-testing.htm": once shown, a worker sends
// one header-only request for the main module's package with the run's HTTP
// settings, and the dialog then shows success or failure. Closing the dialog
// ends the request; its result is then dropped.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include "pages/BaseHtmlView.h"

namespace TrelisInstaller {

class ITestingProxyView {
 public:
  virtual ~ITestingProxyView() = default;
  virtual void ConnectClose(boost::function<void()> handler) = 0;
  virtual void ConnectShown(boost::function<void()> handler) = 0;
  virtual void Close() = 0;
  // From any thread: the result is shown on the dialog's own thread. The
  // text is not displayed; the page has its own translated texts.
  virtual void ShowResult(const std::wstring& text, bool success) = 0;
};

class TestingProxyView : public BaseHtmlView, public ITestingProxyView {
 public:
  TestingProxyView(const std::wstring& pagePath, GuiFramework::ViewContext context);

  void ConnectClose(boost::function<void()> handler) override { closeRequested_.connect(handler); }
  void ConnectShown(boost::function<void()> handler) override { shown_.connect(handler); }
  void Close() override { GuiFramework::HtmlView::Close(); }
  void ShowResult(const std::wstring& text, bool success) override;
  void OnShow() override { shown_(); }

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  boost::signals2::signal<void()> closeRequested_;
  boost::signals2::signal<void()> shown_;
};

class TestingProxyPresenter {
 public:
  TestingProxyPresenter(ITestingProxyView* view, std::shared_ptr<ITestingProxyView> viewOwner);
  // Ends the request and waits for the worker, which then holds no view.
  virtual ~TestingProxyPresenter();

  // Ends the request and closes the dialog at once.
  virtual void OnClose();

 private:
  // One worker per dialog, however often the window shows.
  void StartTest();
  // The request, its result handed to the view while the view lives. Ends
  // without a result once the worker is interrupted.
  static void TestWorker(std::weak_ptr<ITestingProxyView> view);

  ITestingProxyView* view_;
  std::shared_ptr<ITestingProxyView> viewOwner_;
  boost::thread worker_;
};

}  // namespace TrelisInstaller

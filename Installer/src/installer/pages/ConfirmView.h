// The confirmation dialog: yes (6), no (7) or close (8), in its two forms,
// exit setup and continue, which report the cancelling answer to analytics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include "pages/BaseHtmlView.h"
#include "pages/DialogFitting.h"

namespace TrelisInstaller {

class IConfirmView {
 public:
  virtual ~IConfirmView() = default;
  virtual void SubscribeOnClose(boost::function<void()> handler) = 0;
  virtual void SubscribeOnYes(boost::function<void()> handler) = 0;
  virtual void SubscribeOnNo(boost::function<void()> handler) = 0;
  virtual void Close() = 0;
};

class ConfirmView : public IConfirmView, public BaseHtmlView {
 public:
  ConfirmView(const std::wstring& pagePath, GuiFramework::ViewContext context, const std::string& viewName);
  void SubscribeOnClose(boost::function<void()> handler) override { onClose_.connect(handler); }
  void SubscribeOnYes(boost::function<void()> handler) override { onYes_.connect(handler); }
  void SubscribeOnNo(boost::function<void()> handler) override { onNo_.connect(handler); }
  void Close() override { GuiFramework::HtmlView::Close(); }
  void OnShow() override { FitToOwner(*this); }

  virtual void OnCloseClicked() { onClose_(); }
  virtual void OnYesClicked() { onYes_(); }
  virtual void OnNoClicked() { onNo_(); }

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
  // The cancel reason "<page>/#<button>" to analytics.
  void ReportCancel(const char* button);

 private:
  boost::signals2::signal<void()> onClose_;
  boost::signals2::signal<void()> onYes_;
  boost::signals2::signal<void()> onNo_;
};

// "Do you want to exit?": yes is a cancel of the run.
class ConfirmExitView : public ConfirmView {
 public:
  ConfirmExitView(const std::wstring& pagePath, GuiFramework::ViewContext context)
      : ConfirmView(pagePath, context, "ConfirmExit") {}
  void OnYesClicked() override;
};

// "Would you like to continue?": no is a cancel of the run.
class ConfirmContinueView : public ConfirmView {
 public:
  ConfirmContinueView(const std::wstring& pagePath, GuiFramework::ViewContext context)
      : ConfirmView(pagePath, context, "ConfirmContinue") {}
  void OnNoClicked() override;
};

// The answer: 6 yes, 7 no, 8 close, -1 before any.
class ConfirmPresenter {
 public:
  ConfirmPresenter(IConfirmView* view, std::shared_ptr<IConfirmView> viewOwner);
  int GetResult() const { return result_; }

 private:
  void OnClose();
  void OnYes();
  void OnNo();

  IConfirmView* view_;
  std::shared_ptr<IConfirmView> viewOwner_;
  int result_ = -1;
};

}  // namespace TrelisInstaller

// The common error dialog: a message and a close button; the close closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include "pages/BaseHtmlView.h"
#include "pages/DialogFitting.h"

namespace TrelisInstaller {

class ICommonErrorView {
 public:
  virtual ~ICommonErrorView() = default;
  virtual void SubscribeOnClose(boost::function<void()> handler) = 0;
  virtual void Close() = 0;
  // Markup: callers escape what they insert from outside (EscapeMarkup).
  virtual void SetMessage(const std::wstring& message) = 0;
  // Plain text in place of the page's title ("Critical error").
  virtual void SetTitle(const std::wstring& title) = 0;
};

class CommonErrorView : public ICommonErrorView, public BaseHtmlView {
 public:
  CommonErrorView(const std::wstring& pagePath, bool fitToParent, bool hideMinimize,
                  GuiFramework::ViewContext context);
  void SubscribeOnClose(boost::function<void()> handler) override { onClose_.connect(handler); }
  void Close() override { GuiFramework::HtmlView::Close(); }
  void SetMessage(const std::wstring& message) override;
  void SetTitle(const std::wstring& title) override;
  // Fits to the owner when asked to; the body's class is "winxp" on Windows
  // up to Server 2008.
  void OnShow() override;

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  boost::signals2::signal<void()> onClose_;
  bool fitToParent_;
};

class CommonErrorPresenterBase {
 public:
  CommonErrorPresenterBase(ICommonErrorView* view, std::shared_ptr<ICommonErrorView> viewOwner);
  virtual ~CommonErrorPresenterBase() = default;
  virtual void OnClose();

 protected:
  ICommonErrorView* view_;
  std::shared_ptr<ICommonErrorView> viewOwner_;
};

class CommonErrorPresenter : public CommonErrorPresenterBase {
 public:
  using CommonErrorPresenterBase::CommonErrorPresenterBase;
};

}  // namespace TrelisInstaller

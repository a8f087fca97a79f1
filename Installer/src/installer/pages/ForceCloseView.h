// The force-close question: cancel or close (2), force close (12).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include "pages/BaseHtmlView.h"
#include "pages/DialogFitting.h"

namespace TrelisInstaller {

// What the presenter needs of the dialog: notice of the three answers and a way to close it. The
// presenter depends on this interface and not on an HTML window.
class IForceCloseView {
 public:
  virtual ~IForceCloseView() = default;
  virtual void SubscribeOnClose(boost::function<void()> handler) = 0;
  virtual void SubscribeOnCancel(boost::function<void()> handler) = 0;
  virtual void SubscribeOnForceClose(boost::function<void()> handler) = 0;
  virtual void Close() = 0;
};

// One object with two faces: the presenter uses it as IForceCloseView, while a host such as
// HtmlDialog casts the same object to HtmlView to get the window.
class ForceCloseView : public IForceCloseView, public BaseHtmlView {
 public:
  ForceCloseView(const std::wstring& pagePath, GuiFramework::ViewContext context);
  void SubscribeOnClose(boost::function<void()> handler) override { onClose_.connect(handler); }
  void SubscribeOnCancel(boost::function<void()> handler) override { onCancel_.connect(handler); }
  void SubscribeOnForceClose(boost::function<void()> handler) override { onForceClose_.connect(handler); }
  // The qualified name reaches the window's own Close; a plain Close() here would call this
  // override again without end.
  void Close() override { GuiFramework::HtmlView::Close(); }
  void OnShow() override { FitToOwner(*this); }

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  boost::signals2::signal<void()> onClose_;
  boost::signals2::signal<void()> onCancel_;
  boost::signals2::signal<void()> onForceClose_;
};

// The answer: 2 cancel or close, 12 force close, -1 before any.
class ForceClosePresenter {
 public:
  ForceClosePresenter(IForceCloseView* view, std::shared_ptr<IForceCloseView> viewOwner);
  // Stays -1 when the window goes away without one of the three buttons, so callers must allow for
  // that too.
  int GetResult() const { return result_; }

 private:
  void OnClose();
  void OnCancel();
  void OnForceClose();

  // Calls go through this pointer; viewOwner_ is just held, which keeps its object alive as long
  // as the presenter.
  IForceCloseView* view_;
  std::shared_ptr<IForceCloseView> viewOwner_;
  int result_ = -1;
};

}  // namespace TrelisInstaller

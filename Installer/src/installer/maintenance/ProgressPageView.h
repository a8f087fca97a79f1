// The progress pages of the modify and repair runs: the page shows the
// worker's status texts in "#status", its "#cancel" button and the main
// window's closing stop the run, and the worker's next page is shown through
// the page switch handed to the page. Calls of the worker are carried to the
// GUI thread; one that arrives after the page went is dropped.
#pragma once

#include <memory>
#include <string>

#include <winsim/html.h>

#include "pages/ElementMatch.h"
#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/MarkupText.h"

namespace TrelisInstaller {

// Shows a page of the run; nothing once the controller behind `pages` is
// gone (logged).
void ShowRunPage(IPageSwitch& pages, const std::string& page);

// P is the presenter, IView its page interface.
template <class P, class IView>
class ProgressPageView : public FrameView<P>, public IView {
 public:
  ProgressPageView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                   std::shared_ptr<IPageSwitch> pages)
      : FrameView<P>(pagePath, context), pages_(std::move(pages)) {
    this->presenter_->SetView(this);
  }
  ~ProgressPageView() override { this->presenter_->DetachView(this); }

  void Stop() override { this->presenter_->Stop(); }

  void SetInstallingText(const std::wstring& text) override {
    if (this->InvokeRequired()) {
      this->BeginInvoke([this, alive = std::weak_ptr<void>(alive_), text] {
        if (alive.lock()) SetInstallingText(text);
      });
      return;
    }
    this->select("#status").html(EscapeMarkup(text));
  }

  void ShowPage(const std::string& page) override {
    if (this->InvokeRequired()) {
      this->BeginInvoke([this, alive = std::weak_ptr<void>(alive_), page] {
        if (alive.lock()) ShowPage(page);
      });
      return;
    }
    ShowRunPage(*pages_, page);
  }

  // "#cancel" stops the run; the event goes on to the engine.
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#cancel")) Stop();
    return 0;
  }

 private:
  const std::shared_ptr<IPageSwitch> pages_;
  // Gone with the view: a call posted before that finds it expired.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace TrelisInstaller

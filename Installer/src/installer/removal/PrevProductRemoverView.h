// The page "remover.htm": earlier editions were found; each shows as a check
// box, checked whenever the page shows. NEXT records every box's choice in
// the finder, confirms the choice and goes on to the installation through
// the run's requests. The presenter has nothing of its own: the view talks to the
// finder directly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pages/FrameView.h"
#include "pages/IRunRequests.h"
#include "pages/WindowPresenter.h"

class IPrevProductRemover;

namespace TrelisInstaller {

class IPrevProductRemoverView {
 public:
  virtual ~IPrevProductRemoverView() = default;
};

class PrevProductRemoverPresenter : public WindowPresenter<IPrevProductRemoverView> {};

class PrevProductRemoverView : public FrameView<PrevProductRemoverPresenter>, public IPrevProductRemoverView {
 public:
  // Goes on with the page's name.
  using GoInstall = std::function<void(const std::string& fromPage)>;

  PrevProductRemoverView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         IPrevProductRemover& finder, GoInstall goInstall);
  // The run's page: the run's finder, going on through the run's requests.
  PrevProductRemoverView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         std::shared_ptr<IRunRequests> requests);

  // One checked row per found edition, in place of the rows shown before.
  void OnShow() override;
  // NEXT; never consumes the event.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  void RecordChoices();

  IPrevProductRemover& finder_;
  GoInstall goInstall_;
};

}  // namespace TrelisInstaller

// The page "splash.htm" of the temporary copy of the installer: a running bar
// while the copy downloads the new installer. Showing the page starts the
// download on a worker of the presenter; the worker ends the run by closing
// the main window.
#pragma once

#include <string>

#include <boost/thread/thread.hpp>

#include "pages/FrameView.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IUpdater;

class IUpdateInstallerView {
 public:
  virtual ~IUpdateInstallerView() = default;
  // Any thread. The translation of the message id into the page's "#status",
  // when the page has one.
  virtual void SetStatusText(const std::wstring& text) = 0;
};

class UpdateInstallerPresenter : public WindowPresenter<IUpdateInstallerView> {
 public:
  // Over the process's updater.
  UpdateInstallerPresenter();
  explicit UpdateInstallerPresenter(IUpdater& updater);
  // Cancels the download in progress and waits a bounded time for the worker.
  ~UpdateInstallerPresenter() override;

  // Starts the worker, unless one still runs: it runs the download step with
  // its failure popup and then closes the main window.
  void UpdateInstaller();
  void CancelDownload();

 private:
  IUpdater& updater_;
  boost::thread worker_;
};

class UpdateInstallerView : public FrameView<UpdateInstallerPresenter>, public IUpdateInstallerView {
 public:
  UpdateInstallerView(const std::wstring& pagePath, GuiFramework::ViewContext context);

  // The download status, then the presenter's worker.
  void OnShow() override;
  // "#cancel": the status "Canceling..." and the download cancelled. Never handled.
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
  void SetStatusText(const std::wstring& text) override;
};

}  // namespace TrelisInstaller

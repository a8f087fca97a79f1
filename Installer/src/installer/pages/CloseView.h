// The page "close-applications.htm": the running applications that hold the
// product's files or plug-ins. NEXT with "#atomatically-close" ticked closes
// them (after the user confirmed it in the force-close popup when host
// applications must be ended), without it the user has closed them; either
// way the flow then goes on to the page or action it was on its way to.
// Stopped by the main window (the user leaves the run here), a removal,
// repair or modification the page stands before ends as cancelled.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "integration/RunningAppChecker.h"
#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/IRunRequests.h"
#include "pages/MaintenanceViews.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class ICloseView {
 public:
  virtual ~ICloseView() = default;
  virtual bool InvokeRequired() = 0;
  virtual void BeginInvoke(boost::function<void()> function) = 0;
  // Takes the wait loader away; from any thread.
  virtual void HideWaitLoader() = 0;
};

class ClosePresenter : public WindowPresenter<ICloseView> {
 public:
  ClosePresenter(std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests);
  // Stops and joins the worker.
  ~ClosePresenter() override;

  // Starts the worker that closes `kinds` (when `autoClose`) and goes on with
  // the flow. Ignored from then on until the flow went on or the page stays.
  void CloseApplications(bool autoClose, const std::vector<HostAppKind>& kinds);
  bool IsClosing() const { return state_->busy.load(); }
  // Set when the view or the presenter goes: a worker and a continuation
  // still queued then do nothing.
  void Stop() { state_->stop.exchange(true); }

 private:
  // What the worker and a queued continuation share with the presenter,
  // which may be gone before the continuation runs.
  struct State {
    std::shared_ptr<IPageSwitch> pages;
    std::shared_ptr<IRunRequests> requests;
    std::atomic<bool> stop{false};
    std::atomic<bool> busy{false};
  };

  void CloseApplicationsThrd(bool autoClose, std::vector<HostAppKind> kinds);
  // The flow after the closing (GUI thread).
  static void Continue(const std::shared_ptr<State>& state, bool autoClose);

  std::thread worker_;
  const std::shared_ptr<State> state_;
};

class CloseView : public FrameView<ClosePresenter>, public ICloseView, public IMainFarmeSubViewStoppable {
 public:
  CloseView(const std::wstring& pagePath, GuiFramework::ViewContext context,
            std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests);
  ~CloseView() override;

  void OnShow() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
  BOOL HandleMouse(html::Element* element, html::MouseParams& params) override;

  bool InvokeRequired() override { return FrameView::InvokeRequired(); }
  void BeginInvoke(boost::function<void()> function) override { FrameView::BeginInvoke(std::move(function)); }
  void HideWaitLoader() override;
  // The main window's stop: the flow does not go on, and the maintenance work
  // it was on its way to is cancelled (GUI thread).
  void Stop() override;

  // The kinds the page lists, in the order they are closed.
  const std::vector<HostAppKind>& GetKinds() const { return kinds_; }

 private:
  // The Office and browser items of the installed main product.
  void ShowHostItems(const std::wstring& upgradeCode, bool withX86Variants);
  // "#next" usable unless the product's application still runs.
  void EnableNextUnlessAppRuns();
  void OnNext();

  const std::shared_ptr<IPageSwitch> pages_;
  const std::shared_ptr<IRunRequests> requests_;
  std::vector<HostAppKind> kinds_;
};

}  // namespace TrelisInstaller

// A main window and an install view that record what the install presenter
// tells them, for the presenter's tests and its probe program.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "pages/IInstallView.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {

// Notifications may arrive on a worker's thread while a test reads, so the lists are kept under a
// lock and the flags are atomic. The other calls do nothing or give a neutral answer.
class RecordingFrame : public IMainFarme {
 public:
  void EnableCloseButton(bool) override {}
  void SetVisible(bool visible) override { visible_ = visible; }
  void ShowBalloon(Balloon_t type) override {
    std::lock_guard lock(lock_);
    balloons_.push_back(static_cast<int>(type));
  }
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return {}; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return false; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override { closed_ = true; }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    std::lock_guard lock(lock_);
    labels_.push_back(info.type);
  }
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  // Runs the function at once on the caller's thread, in line with InvokeRequired. No message loop
  // is needed, and its effect is there when the call returns.
  void BeginInvoke(boost::function<void()> function) override { function(); }

  // Hands out a copy made under the lock, so the caller can go through it while further balloons
  // arrive.
  std::vector<int> Balloons() {
    std::lock_guard lock(lock_);
    return balloons_;
  }
  std::vector<int> Labels() {
    std::lock_guard lock(lock_);
    return labels_;
  }
  std::atomic<bool> visible_{true};
  std::atomic<bool> closed_{false};

 private:
  std::mutex lock_;
  std::vector<int> balloons_;
  std::vector<int> labels_;
};

// Keeps the modes in the order of their arrival, under the same locking as the frame.
class RecordingView : public IInstallView {
 public:
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    {
      // The lock ends before onMode is called. The mutex is not recursive, so a callback that asks
      // for Modes() would otherwise deadlock.
      std::lock_guard lock(lock_);
      modes_.push_back(info.type);
      // Once set, the flag stays set, so a single percentage above 100 still shows at the end.
      if (info.installPercent > 100) overflow_ = true;
    }
    if (onMode) onMode(info.type);
  }
  // Called on the worker's thread with each progress mode.
  std::function<void(int)> onMode;
  void StopAll() override {}
  void ShowBalloon(Balloon_t) override {}
  void PauseActive(bool) override {}
  void CloseMainWindow() override { closed_ = true; }
  void OnRety() override {}

  std::vector<int> Modes() {
    std::lock_guard lock(lock_);
    return modes_;
  }
  std::atomic<bool> closed_{false};
  std::atomic<bool> overflow_{false};

 private:
  std::mutex lock_;
  std::vector<int> modes_;
};

}  // namespace TrelisInstaller

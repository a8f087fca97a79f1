// A main window for the auto-updater's tests: it keeps the progress records
// and balloons it is given, counts its closes, and runs what is handed to its
// thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include <boost/function.hpp>

#include "pages/Balloon.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {

class RecordingFrame : public IMainFarme {
 public:
  void EnableCloseButton(bool) override {}
  void SetVisible(bool) override {}
  void ShowBalloon(Balloon_t type) override {
    std::lock_guard lock(lock_);
    balloons_.push_back(type);
    changed_.notify_all();
  }
  void CloseBalloon() override {}
  HWND GetBalloonWindow() override { return nullptr; }
  boost::shared_ptr<IBalloonView> GetBalloonView() override { return {}; }
  bool IsBalloonShown() override { return false; }
  bool IsClosing() override { return closing_; }
  void SetBalloonError(std::wstring) override {}
  HWND GetWindow() override { return nullptr; }
  void Close() override {
    std::lock_guard lock(lock_);
    ++closes_;
    changed_.notify_all();
  }
  void Minimize(bool) override {}
  void ShowLogo() override {}
  void HideLogo() override {}
  void SetTopTextRole(std::wstring) override {}
  void SetCurrentModeLabel(const ModeLabelInfo& info) override {
    std::lock_guard lock(lock_);
    labels_.push_back(info);
  }
  void PauseActive(bool) override {}
  void Stop() override {}
  void SetOverlay(bool) override {}
  void SetAutoUpdater(boost::shared_ptr<AutoUpdater>) override {}
  bool InvokeRequired() override { return false; }
  void BeginInvoke(boost::function<void()> function) override { function(); }

  std::vector<ModeLabelInfo> Labels() {
    std::lock_guard lock(lock_);
    return labels_;
  }
  std::vector<Balloon_t> Balloons() {
    std::lock_guard lock(lock_);
    return balloons_;
  }
  int Closes() {
    std::lock_guard lock(lock_);
    return closes_;
  }
  // Waits (at most a minute) until `count` balloons other than GoInBackground have shown, or the window
  // closed; true when that came.
  bool WaitForBalloons(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this, count] {
      std::size_t shown = 0;
      for (const Balloon_t type : balloons_)
        if (type != Balloon_t::GoInBackground) ++shown;
      return closes_ > 0 || shown >= count;
    });
  }
  void SetClosing(bool closing) { closing_ = closing; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ModeLabelInfo> labels_;
  std::vector<Balloon_t> balloons_;
  bool closing_ = false;
  int closes_ = 0;
};

}  // namespace TrelisInstaller

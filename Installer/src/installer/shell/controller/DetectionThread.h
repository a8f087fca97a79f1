// The detection of applications that hold the product's files, run on a
// thread of its own so that a page does not wait for it until it needs the
// answer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace TrelisInstaller {

class AppDetectionThread {
 public:
  // Runs AreBlockingAppsRunning unless SetCheck replaces it.
  AppDetectionThread();
  // Waits for a running detection.
  ~AppDetectionThread();
  AppDetectionThread(const AppDetectionThread&) = delete;
  AppDetectionThread& operator=(const AppDetectionThread&) = delete;

  void SetCheck(std::function<bool()> check);
  // A new detection, after the running one ended; any thread.
  void Start();
  // The answer of the last detection, after waiting for a running one; any thread.
  bool AreAppsRunning();

 private:
  // One lock over starting, joining and reading the detection.
  std::mutex mutex_;
  std::atomic<bool> appsRunning_{false};
  std::thread thread_;
  std::function<bool()> check_;
};

}  // namespace TrelisInstaller

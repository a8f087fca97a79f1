/*
 * Runs a replaceable check on a worker thread and hands out its latest answer, which is false
 * until a check has finished. Starting and reading both join the earlier thread under one mutex,
 * so two checks do not overlap.
 */
#include "controller/DetectionThread.h"

#include "controller/AppDetection.h"

namespace TrelisInstaller {

AppDetectionThread::AppDetectionThread() : check_(AreBlockingAppsRunning) {}

AppDetectionThread::~AppDetectionThread() {
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

void AppDetectionThread::SetCheck(std::function<bool()> check) {
  const std::lock_guard lock(mutex_);
  check_ = std::move(check);
}

void AppDetectionThread::Start() {
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
  if (!check_) return;
  // The thread works on its own copy of the check, so SetCheck may replace the member meanwhile.
  thread_ = std::thread([this, check = check_] { appsRunning_.exchange(check()); });
}

bool AppDetectionThread::AreAppsRunning() {
  const std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
  return appsRunning_;
}

}  // namespace TrelisInstaller

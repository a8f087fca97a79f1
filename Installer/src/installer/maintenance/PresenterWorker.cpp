#include "maintenance/PresenterWorker.h"

#include <boost/chrono.hpp>

#include "log/Log.h"

namespace TrelisInstaller {

PresenterWorker::~PresenterWorker() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == boost::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool PresenterWorker::Start(std::function<void()> body, const char* what) {
  if (running_.exchange(true)) {
    LOG_INST(Warning) << what << " is running already: the start is refused";
    return false;
  }
  // The earlier body has returned; its thread only ends.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = boost::thread([this, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        LOG_INST(Error) << "The worker ended with an exception";
      }
      running_ = false;
      // The body may hold the last owner of this object: nothing after it.
      body = nullptr;
    });
  } catch (...) {
    running_ = false;
    throw;
  }
  return true;
}

void PresenterWorker::StopWithin(int ms) {
  if (!thread_.joinable() || thread_.get_id() == boost::this_thread::get_id()) return;
  if (thread_.try_join_for(boost::chrono::milliseconds(ms))) return;
  LOG_INST(Debug) << "Interrupt " << thread_.get_id();
  thread_.interrupt();
}

}  // namespace TrelisInstaller

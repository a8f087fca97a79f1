#include "invoker/Invoker.h"

#include <exception>

#include "log/Log.h"

namespace Common {

namespace {
// Second parameter of every asynchronous message.
constexpr LPARAM kAsyncTag = 0xAA3C780C;
}  // namespace

InvokerBase::InvokerBase(const std::wstring& name) : asyncMessage_(RegisterWindowMessageW(name.c_str())) {}

InvokerBase::~InvokerBase() = default;

bool InvokerBase::InvokeRequired(HWND ownerWindow) {
  if (!window_.load()) window_.store(ownerWindow);
  if (windowThread_.load() == 0) windowThread_.store(GetWindowThreadProcessId(window_.load(), nullptr));
  return GetCurrentThreadId() != windowThread_.load();
}

void InvokerBase::BeginInvoke(Function function) {
  std::lock_guard lock(lock_);
  auto copy = std::make_shared<Function>(std::move(function));
  const auto id = reinterpret_cast<WPARAM>(copy.get());
  queue_.emplace(id, std::move(copy));
  const HWND window = window_.load();
  if (IsWindow(window)) PostMessageW(window, asyncMessage_, id, kAsyncTag);
}

void InvokerBase::DispatchAsync(WPARAM id) {
  std::shared_ptr<Function> function;
  {
    std::lock_guard lock(lock_);
    const auto it = queue_.find(id);
    if (it == queue_.end()) return;
    function = std::move(it->second);
    queue_.erase(it);
  }
  try {
    (*function)();
  } catch (const std::exception& e) {
    LOG_UIEG(Error) << "invoked function failed: " << e.what();
  } catch (...) {
    LOG_UIEG(Error) << "invoked function failed";
  }
}

}  // namespace Common

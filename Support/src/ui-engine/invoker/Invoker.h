// Hands functions from any thread to the thread that owns a window, where
// they run from the window procedure:
//
//   if (InvokeRequired()) {
//     BeginInvoke(boost::bind(&MainFrame::SetProgress, this, percent));
//     return;
//   }
//
// The owner's window procedure passes the asynchronous message to
// DispatchAsync before anything else sees it. The owner's first operation
// `GetHwnd` answers its window.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/core/demangle.hpp>
#include <boost/function.hpp>

#include <winsim/user.h>

namespace Common {

class InvokerBase {
 public:
  using Function = boost::function<void()>;

  InvokerBase(const InvokerBase&) = delete;
  InvokerBase& operator=(const InvokerBase&) = delete;

  // The registered number of the asynchronous message.
  UINT AsyncMessage() const { return asyncMessage_; }
  // Runs the queued function of a received asynchronous message on the
  // window's thread; an id no longer queued is ignored. What the function
  // throws is logged.
  void DispatchAsync(WPARAM id);

 protected:
  // `name` is the registered message's name.
  explicit InvokerBase(const std::wstring& name);
  ~InvokerBase();

  // True when the calling thread is not the window's thread; learns the
  // window and its thread on first use.
  bool InvokeRequired(HWND ownerWindow);
  // Queues a copy of `function` and posts the asynchronous message to the
  // learnt window; while that window does not exist, the function stays
  // queued and is released with the owner.
  void BeginInvoke(Function function);

 private:
  std::recursive_mutex lock_;
  std::map<WPARAM, std::shared_ptr<Function>> queue_;
  const UINT asyncMessage_;
  std::atomic<DWORD> windowThread_{0};
  std::atomic<HWND> window_{nullptr};
};

// The owner is a class deriving from Invoker<Owner>.
template <class Owner>
class Invoker : public InvokerBase {
 public:
  Invoker() : InvokerBase(L"Common::Invoker<class " + OwnerName() + L">::Invokerasync") {}

  bool InvokeRequired() { return InvokerBase::InvokeRequired(static_cast<Owner*>(this)->GetHwnd()); }
  void BeginInvoke(Function function) { InvokerBase::BeginInvoke(std::move(function)); }

 private:
  static std::wstring OwnerName() {
    const std::string name = boost::core::demangle(typeid(Owner).name());
    return std::wstring(name.begin(), name.end());
  }
};

}  // namespace Common

// Scoped owner of one system handle and the function that closes it
// (CloseServiceHandle for service handles).
#pragma once

#include <memory>
#include <utility>

#include <winsim/types.h>

namespace Common::Private {

template <class Handle>
class AutoHandleDeleterImpl {
 public:
  using CloseFunction = BOOL (*)(Handle);

  AutoHandleDeleterImpl(Handle handle, CloseFunction close) : handle_(handle), close_(close) {}
  ~AutoHandleDeleterImpl() {
    if (handle_) close_(handle_);
  }
  AutoHandleDeleterImpl(const AutoHandleDeleterImpl&) = delete;
  AutoHandleDeleterImpl& operator=(const AutoHandleDeleterImpl&) = delete;

 private:
  Handle handle_;
  CloseFunction close_;
};

template <class Handle>
class AutoHandleDeleter {
 public:
  using CloseFunction = typename AutoHandleDeleterImpl<Handle>::CloseFunction;

  AutoHandleDeleter() = default;
  AutoHandleDeleter(Handle handle, CloseFunction close)
      : handle_(handle),
        impl_(handle ? std::make_unique<AutoHandleDeleterImpl<Handle>>(handle, close) : nullptr) {}
  AutoHandleDeleter(AutoHandleDeleter&& other) noexcept
      : handle_(std::exchange(other.handle_, Handle{})), impl_(std::move(other.impl_)) {}
  AutoHandleDeleter& operator=(AutoHandleDeleter&& other) noexcept {
    impl_ = std::move(other.impl_);
    handle_ = std::exchange(other.handle_, Handle{});
    return *this;
  }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return handle_ != Handle{}; }

 private:
  Handle handle_{};
  std::unique_ptr<AutoHandleDeleterImpl<Handle>> impl_;
};

}  // namespace Common::Private

// The environment block of a user token, built fresh from the user's profile
// (nothing inherited from this process) and owned for as long as it is read.
#pragma once

#include <winsim/types.h>

namespace WinCommon {

class EnvironmentHolder {
 public:
  // `token` may be null (the system's environment). Throws WinException with
  // the last-error code when the block cannot be built.
  explicit EnvironmentHolder(HANDLE token);
  ~EnvironmentHolder();
  EnvironmentHolder(const EnvironmentHolder&) = delete;
  EnvironmentHolder& operator=(const EnvironmentHolder&) = delete;

  // NAME=value\0 ... \0\0; valid while the holder lives.
  const wchar_t* Get() const { return block_; }

 private:
  const wchar_t* block_ = nullptr;
};

}  // namespace WinCommon

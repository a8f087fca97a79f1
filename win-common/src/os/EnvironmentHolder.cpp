#include "os/EnvironmentHolder.h"

#include <winsim/environment.h>
#include <winsim/errors.h>

#include "errors/Exception.h"

namespace WinCommon {

EnvironmentHolder::EnvironmentHolder(HANDLE token) {
  LPVOID block = nullptr;
  if (!CreateEnvironmentBlock(&block, token, FALSE)) WINCOMMON_THROW_WIN_ERROR(GetLastError());
  block_ = static_cast<const wchar_t*>(block);
}

// A block this object built cannot fail to be destroyed; there is nobody to tell if it did.
EnvironmentHolder::~EnvironmentHolder() {
  DestroyEnvironmentBlock(const_cast<wchar_t*>(block_));
}

}  // namespace WinCommon

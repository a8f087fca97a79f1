#include "proxy/WinHttpHandle.h"

namespace WinCommon {

void WinHttpHandle::Reset(HINTERNET handle) {
  Close();
  handle_ = handle;
}

void WinHttpHandle::Close() {
  if (handle_) WinHttpCloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace WinCommon

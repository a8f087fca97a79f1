// Owns a WinHTTP handle and closes it with WinHttpCloseHandle.
#pragma once

#include <winsim/winhttp.h>

namespace WinCommon {

class WinHttpHandle {
 public:
  WinHttpHandle() = default;
  ~WinHttpHandle() { Close(); }
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;

  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Takes over `handle`, closing the one held before.
  void Reset(HINTERNET handle);
  // Closes the handle when one is held and forgets it.
  void Close();

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace WinCommon

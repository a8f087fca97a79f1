// A window class for tests whose procedure records the messages it gets and
// hands them to a per-window handler.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <winsim/user.h>

namespace winsim::testing {

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class RecordingWindow {
 public:
  // Answer of the handler; nothing lets DefWindowProcW answer.
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  explicit RecordingWindow(Handler handler = {}, HWND parent = nullptr);
  ~RecordingWindow();
  HWND hwnd() const { return hwnd_; }
  std::vector<Received> Messages() const;
  std::vector<UINT> MessageNumbers() const;

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  Handler handler_;
  HWND hwnd_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace winsim::testing

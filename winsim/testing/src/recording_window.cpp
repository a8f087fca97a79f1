/*
 * Creates a window that records the messages reaching its procedure and lets an optional handler
 * answer them. The constructor passes the object as the creation parameter, WM_NCCREATE stores it
 * in the window's user data, and later calls find it there. A mutex guards the record, so callers
 * get a copy and not a reference.
 */
#include <winsim/testing/recording_window.h>

namespace winsim::testing {

namespace {
constexpr wchar_t kClass[] = L"RecordingWindow";
}

RecordingWindow::RecordingWindow(Handler handler, HWND parent) : handler_(std::move(handler)) {
  WNDCLASSEXW windowClass{};
  if (!GetClassInfoExW(nullptr, kClass, &windowClass)) {
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
    windowClass.lpszClassName = kClass;
    RegisterClassExW(&windowClass);
  }
  hwnd_ = CreateWindowExW(0, kClass, L"recording", WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, this);
}

RecordingWindow::~RecordingWindow() {
  // A test may have destroyed the window already, for instance through its parent.
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

std::vector<Received> RecordingWindow::Messages() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<UINT> RecordingWindow::MessageNumbers() const {
  std::vector<UINT> numbers;
  for (const auto& message : Messages()) numbers.push_back(message.message);
  return numbers;
}

LRESULT RecordingWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no object yet, so they get default handling and are not
  // recorded.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  {
    std::lock_guard lock(self->mutex_);
    self->received_.push_back({message, wParam, lParam});
  }
  // The lock is released by now, so a handler may call Messages() or send this window further
  // messages without waiting on its own thread.
  if (self->handler_)
    if (const auto answer = self->handler_(window, message, wParam, lParam)) return *answer;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace winsim::testing

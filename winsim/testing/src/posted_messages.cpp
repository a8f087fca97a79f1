/*
 * Dispatches the calling thread's queued messages up to a marker posted on entry, so that messages
 * which handlers post meanwhile stay queued.
 */
#include <winsim/testing/posted_messages.h>

namespace winsim::testing {

void RunPostedMessages(HWND window) {
  const UINT marker = RegisterWindowMessageW(L"winsim testing: posted messages run");
  PostMessageW(window, marker, 0, 0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == marker) return;
    DispatchMessageW(&message);
  }
}

}  // namespace winsim::testing

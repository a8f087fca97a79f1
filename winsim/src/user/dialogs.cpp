// Modal dialog boxes made from in-memory templates, and enabling windows.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <winsim/errors.h>
#include <winsim/failures.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

struct DialogState {
  bool ended = false;
  INT_PTR result = 0;
};

std::mutex g_dialogsMutex;
// An entry exists from just before WM_INITDIALOG until the modal loop is over. EndDialog writes to
// it and the loop reads it, both under g_dialogsMutex.
std::map<HWND, DialogState> g_dialogs;

// Messages whose handled answer is the dialog procedure's own result.
bool AnswersDirectly(UINT message) {
  return message == WM_INITDIALOG;
}

LRESULT DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  const INT_PTR handled = procedure ? procedure(dialog, message, wParam, lParam) : FALSE;
  // For other messages the procedure returns just whether it handled them and leaves the answer in
  // DWLP_MSGRESULT.
  if (handled) return AnswersDirectly(message) ? handled : GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
  // A dialog box closes only by EndDialog.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(dialog, message, wParam, lParam);
}

// Reads one menu, class or title field of a template; false when it runs
// past the end of a string that never ends (the template is not bounded, so
// a string is read up to a sane length).
const WORD* SkipField(const WORD* at, std::wstring* text) {
  // A field is a single 0 word, 0xFFFF with an ordinal, or a string ended by 0. The first two
  // leave `text` alone, so the caller's default stands. For "Hi" the result is at + 3.
  if (*at == 0) return at + 1;
  if (*at == 0xFFFF) return at + 2;
  std::wstring value;
  for (; *at; ++at) {
    // A string of 4097 characters still passes; one more gives null.
    if (value.size() > 4096) return nullptr;
    value.push_back(static_cast<wchar_t>(*at));
  }
  if (text) *text = value;
  return at + 1;
}

bool Ended(HWND dialog) {
  std::lock_guard lock(g_dialogsMutex);
  const auto it = g_dialogs.find(dialog);
  // A dialog without an entry counts as ended, so the loop cannot wait for it forever.
  return it == g_dialogs.end() || it->second.ended;
}

}  // namespace
}  // namespace winsim::user

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM param) {
  using namespace winsim::user;
  if (const auto failure = winsim::InjectedFailure("DialogBoxIndirectParamW", ERROR_NOT_ENOUGH_MEMORY)) {
    SetLastError(*failure);
    return -1;
  }
  // Templates with controls (cdit other than 0) are refused, as nothing here creates child
  // windows.
  if (!dialogTemplate || !procedure || dialogTemplate->cdit != 0 || (owner && !IsWindow(owner))) {
    SetLastError(owner && !IsWindow(owner) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::wstring className = kDialogClass, title;
  const WORD* field = reinterpret_cast<const WORD*>(dialogTemplate + 1);
  // The menu is skipped, but it must be read to find where the class field begins.
  field = SkipField(field, nullptr);
  if (field) field = SkipField(field, &className);  // 0 or an ordinal: the default class
  if (field) field = SkipField(field, &title);
  if (!field) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  RegisterDialogClass();
  const DWORD style = dialogTemplate->style;
  const HWND dialog =
      CreateWindowExW(dialogTemplate->dwExtendedStyle, className.c_str(), title.c_str(), style & ~WS_VISIBLE,
                      dialogTemplate->x, dialogTemplate->y, dialogTemplate->cx, dialogTemplate->cy, owner,
                      nullptr, instance, nullptr);
  if (!dialog) return -1;
  // Set before the window procedure is replaced, since DialogProcedure looks it up for each
  // message.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
  SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DialogProcedure));
  {
    std::lock_guard lock(g_dialogsMutex);
    // Must precede WM_INITDIALOG: a procedure may call EndDialog there, which fails for a dialog
    // without an entry.
    g_dialogs[dialog] = DialogState{};
  }
  // An owner that is already disabled is left out, so that closing this dialog does not enable a
  // window that something else disabled.
  const HWND disabled = owner && owner != GetDesktopWindow() && IsWindowEnabled(owner) ? owner : nullptr;
  if (disabled) EnableWindow(disabled, FALSE);
  SendMessageW(dialog, WM_INITDIALOG, 0, param);
  if ((style & WS_VISIBLE) && !Ended(dialog)) ShowWindow(dialog, SW_SHOW);

  std::optional<int> quitCode;
  MSG message{};
  while (!Ended(dialog)) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      // WM_QUIT was meant for the whole thread, so its code is kept and posted again after
      // cleaning up. The dialog then returns 0.
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  INT_PTR result = 0;
  {
    std::lock_guard lock(g_dialogsMutex);
    if (!quitCode) result = g_dialogs[dialog].result;
    g_dialogs.erase(dialog);
  }
  // Enabled before the dialog is destroyed, so that the owner can become active again instead of
  // some other window.
  if (disabled) EnableWindow(disabled, TRUE);
  DestroyWindow(dialog);
  if (quitCode) PostQuitMessage(*quitCode);
  return result;
}

// Just records the result and hides the dialog; the modal loop destroys it. A second call before
// the loop ends replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard lock(winsim::user::g_dialogsMutex);
    const auto it = winsim::user::g_dialogs.find(dialog);
    if (it == winsim::user::g_dialogs.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    it->second.ended = true;
    it->second.result = result;
  }
  // Runs after the lock is released: it can send messages to the dialog procedure, which may call
  // back into functions that take the same non-recursive mutex.
  SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
               SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Wakes the modal loop when it waits for a message.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// Returns whether the window was disabled before, not whether the call worked. Disabling an
// enabled window gives FALSE, and so does an unknown handle, which also sets the last error.
BOOL EnableWindow(HWND window, BOOL enable) {
  const auto object = winsim::user::FindWindowObject(window);
  if (!object) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(winsim::user::TableMutex());
  const bool wasDisabled = (object->style & WS_DISABLED) != 0;
  if (enable) {
    object->style &= ~static_cast<LONG_PTR>(WS_DISABLED);
  } else {
    object->style |= WS_DISABLED;
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  if (window && window == GetDesktopWindow()) return TRUE;
  const auto object = winsim::user::FindWindowObject(window);
  std::lock_guard lock(winsim::user::TableMutex());
  // A window that does not exist counts as not enabled.
  return object && !(object->style & WS_DISABLED) ? TRUE : FALSE;
}

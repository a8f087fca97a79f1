// Where windows are, whether they are shown, parents and owners, the
// foreground window and the simulated pointer.
#include <atomic>
#include <mutex>

#include <winsim/errors.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

// Moves, shows, raises and links windows by changing their entries in the window table. Changes
// are made under TableMutex(), and the messages that report them are sent after it is released,
// since a window procedure may call back into these functions. One parent field serves as a
// child's parent and as another window's owner: WS_CHILD tells which, and so whether position and
// visibility depend on it. The foreground window and the pointer are kept outside the table, with
// an atomic and a mutex of their own.
std::mutex g_cursorMutex;
POINT g_cursor{0, 0};
// May still name a window that has been destroyed; GetForegroundWindow checks it when it is read.
std::atomic<HWND> g_foreground{nullptr};

bool IsDesktop(HWND window) {
  // The first test keeps a null window from matching a null desktop handle.
  return window && window == DesktopHandle();
}

RECT PrimaryRect() {
  return Monitors().front().rect;
}

// WM_SHOWWINDOW to a window whose visibility changed; one that became
// visible tells its visible child windows, which now show with it, too.
void TellVisibility(HWND window, bool visible, LPARAM reason = 0) {
  SendMessageW(window, WM_SHOWWINDOW, visible ? TRUE : FALSE, reason);
  // Children are not told when their parent is hidden. On showing, the walk stops at a hidden
  // child, as the windows below it stay out of sight.
  if (!visible) return;
  for (const HWND child : ChildrenOf(window)) {
    const auto object = FindWindowObject(child);
    if (object && (object->style & WS_CHILD) && (object->style & WS_VISIBLE))
      TellVisibility(child, true, SW_PARENTOPENING);
  }
}

// Sets the last error for an unknown window, so callers just return their failure value.
std::shared_ptr<Window> Find(HWND window) {
  auto object = FindWindowObject(window);
  if (!object) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return object;
}

}  // namespace

// A child's rectangle is offset by its parents'.
RECT ScreenRectLocked(const Window& window) {
  // Call with TableMutex() held. A child at (10, 20) in a parent at (100, 200) starts at (110,
  // 220). The walk ends after the first window without WS_CHILD, whose rectangle is already in
  // screen coordinates.
  RECT rect = window.rect;
  for (auto parent = (window.style & WS_CHILD) ? FindWindowLocked(window.parent) : nullptr; parent;
       parent = (parent->style & WS_CHILD) ? FindWindowLocked(parent->parent) : nullptr) {
    rect.left += parent->rect.left;
    rect.right += parent->rect.left;
    rect.top += parent->rect.top;
    rect.bottom += parent->rect.top;
  }
  return rect;
}

// Needs TableMutex() as well. A child counts as visible only if its chain of parents is too; an
// owner's visibility does not matter.
bool VisibleLocked(const Window& window) {
  if (!(window.style & WS_VISIBLE)) return false;
  for (auto parent = (window.style & WS_CHILD) ? FindWindowLocked(window.parent) : nullptr; parent;
       parent = (parent->style & WS_CHILD) ? FindWindowLocked(parent->parent) : nullptr)
    if (!(parent->style & WS_VISIBLE)) return false;
  return true;
}

}  // namespace winsim::user

using winsim::user::Find;

// Works out size, place, order and visibility under the lock, then reports them: first
// WM_SHOWWINDOW, then the foreground change, then WM_SIZE. Visibility and size are reported only
// if they really changed.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  const auto object = Find(window);
  if (!object) return FALSE;
  bool resized = false;
  bool wasVisible = false;
  bool isVisible = false;
  int newWidth = 0, newHeight = 0;
  {
    std::lock_guard lock(winsim::user::TableMutex());
    RECT& rect = object->rect;
    const int oldWidth = rect.right - rect.left, oldHeight = rect.bottom - rect.top;
    newWidth = (flags & SWP_NOSIZE) ? oldWidth : width;
    newHeight = (flags & SWP_NOSIZE) ? oldHeight : height;
    if (!(flags & SWP_NOMOVE)) {
      rect.left = x;
      rect.top = y;
    }
    // Derived from the left and top edges whether or not they moved, so a move with SWP_NOSIZE
    // keeps the size: a 100 by 50 window moved to (10, 20) ends at (110, 70).
    rect.right = rect.left + newWidth;
    rect.bottom = rect.top + newHeight;
    resized = newWidth != oldWidth || newHeight != oldHeight;
    if (!(flags & SWP_NOZORDER)) {
      if (insertAfter == HWND_TOPMOST) object->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) object->exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
      // HWND_TOP is null, so a call that passes no window and leaves out SWP_NOZORDER raises the
      // window.
      if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
        winsim::user::RaiseLocked(*object);
    }
    wasVisible = (object->style & WS_VISIBLE) != 0;
    if (flags & SWP_SHOWWINDOW) object->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) object->style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
    isVisible = (object->style & WS_VISIBLE) != 0;
  }
  if (isVisible != wasVisible) winsim::user::TellVisibility(window, isVisible);
  // Only a visible window that is no child becomes the foreground one.
  if (!(flags & SWP_NOACTIVATE) && !(object->style & WS_CHILD) && (object->style & WS_VISIBLE))
    winsim::user::g_foreground = window;
  // Sends the size worked out under the lock, not the rectangle as a window procedure may have
  // changed it since.
  if (resized) SendMessageW(window, WM_SIZE, 0, MAKELPARAM(newWidth, newHeight));
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (winsim::user::IsDesktop(window)) {
    *rect = winsim::user::PrimaryRect();
    return TRUE;
  }
  if (window && window == winsim::user::TaskbarHandle() && winsim::user::ShellRunning()) {
    const winsim::user::Monitor primary = winsim::user::Monitors().front();
    *rect = primary.rect;
    // The taskbar fills the strip below the primary work area: on a monitor 1080 high with a work
    // area ending at 1040 it spans 1040 to 1080.
    rect->top = primary.workArea.bottom;
    return TRUE;
  }
  const auto object = Find(window);
  if (!object) return FALSE;
  std::lock_guard lock(winsim::user::TableMutex());
  *rect = winsim::user::ScreenRectLocked(*object);
  return TRUE;
}

// The client area starts at the window's own corner, with no frame between: for a window at (110,
// 220) the point (115, 225) becomes (5, 5).
BOOL ScreenToClient(HWND window, POINT* point) {
  RECT rect{};
  if (!point || !GetWindowRect(window, &rect)) return FALSE;
  point->x -= rect.left;
  point->y -= rect.top;
  return TRUE;
}

// Returns whether the window was visible before, not whether the call worked; FALSE is also the
// result for an unknown window.
BOOL ShowWindow(HWND window, int command) {
  const auto object = Find(window);
  if (!object) return FALSE;
  bool wasVisible = false;
  bool isVisible = false;
  {
    std::lock_guard lock(winsim::user::TableMutex());
    LONG_PTR& style = object->style;
    wasVisible = (style & WS_VISIBLE) != 0;
    switch (command) {
      case SW_HIDE:
        style &= ~static_cast<LONG_PTR>(WS_VISIBLE);
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
        // A minimized window keeps WS_VISIBLE, so IsWindowVisible still holds for it.
        style |= WS_VISIBLE | WS_MINIMIZE;
        break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        style = (style | WS_VISIBLE) & ~static_cast<LONG_PTR>(WS_MINIMIZE);
        break;
      default:
        // Leaves WS_MINIMIZE alone, so SW_SHOW does not restore a minimized window.
        style |= WS_VISIBLE;
        break;
    }
    isVisible = (style & WS_VISIBLE) != 0;
  }
  if (isVisible != wasVisible) winsim::user::TellVisibility(window, isVisible);
  return wasVisible ? TRUE : FALSE;
}

// Paints nothing and only checks the handle.
BOOL UpdateWindow(HWND window) {
  return Find(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  if (winsim::user::IsDesktop(window)) return TRUE;
  // Held over the lookup and the walk up the parents, so both see the same state of the table.
  std::lock_guard lock(winsim::user::TableMutex());
  const auto object = winsim::user::FindWindowLocked(window);
  return object && winsim::user::VisibleLocked(*object) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  const auto object = winsim::user::FindWindowObject(window);
  std::lock_guard lock(winsim::user::TableMutex());
  return object && (object->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  const auto object = Find(window);
  if (!object) return FALSE;
  std::lock_guard lock(winsim::user::TableMutex());
  object->title = text ? text : L"";
  return TRUE;
}

LONG GetWindowLongW(HWND window, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  // A style keeps its high bits when widened: it is a set of 32 flags.
  const LONG_PTR wide = index == GWL_STYLE || index == GWL_EXSTYLE
                            ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                            : static_cast<LONG_PTR>(value);
  // The previous value is cut back to 32 bits, the width GetWindowLongW returns too.
  return static_cast<LONG>(SetWindowLongPtrW(window, index, wide));
}

HWND SetParent(HWND child, HWND parent) {
  const auto object = Find(child);
  if (!object) return nullptr;
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The desktop is stored as null, the same as having no parent.
  if (winsim::user::IsDesktop(parent)) parent = nullptr;
  std::lock_guard lock(winsim::user::TableMutex());
  const HWND previous = object->parent;
  object->parent = parent;
  // Names the desktop when there was no parent, so that null is left to mean failure. WS_CHILD is
  // not touched here, and ScreenRectLocked goes by it.
  return previous ? previous : GetDesktopWindow();
}

HWND GetParent(HWND window) {
  const auto object = Find(window);
  if (!object) return nullptr;
  std::lock_guard lock(winsim::user::TableMutex());
  // For a window without WS_CHILD this is its owner.
  return object->parent;
}

HWND GetWindow(HWND window, UINT command) {
  const auto object = Find(window);
  if (!object || command != GW_OWNER) return nullptr;
  std::lock_guard lock(winsim::user::TableMutex());
  // A child's field holds its parent, so a child reports no owner.
  return (object->style & WS_CHILD) ? nullptr : object->parent;
}

HWND GetDesktopWindow() {
  return winsim::user::DesktopHandle();
}

BOOL SetForegroundWindow(HWND window) {
  const auto object = Find(window);
  if (!object) return FALSE;
  {
    std::lock_guard lock(winsim::user::TableMutex());
    winsim::user::RaiseLocked(*object);
  }
  winsim::user::g_foreground = window;
  return TRUE;
}

HWND GetForegroundWindow() {
  // Read once, so that the handle returned is the one that was checked.
  const HWND window = winsim::user::g_foreground;
  return IsWindow(window) ? window : nullptr;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Keeps x and y from the same SetCursorPos call together.
  std::lock_guard lock(winsim::user::g_cursorMutex);
  *point = winsim::user::g_cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard lock(winsim::user::g_cursorMutex);
  winsim::user::g_cursor = POINT{x, y};
  return TRUE;
}

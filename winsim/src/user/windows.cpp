// Window classes and windows of the process.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <winsim/errors.h>
#include <winsim/failures.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

struct WindowClass {
  WNDCLASSEXW info{};
  std::wstring name;
  ATOM atom = 0;
};

struct Table {
  std::mutex mutex;
  std::map<std::wstring, WindowClass> classes;  // by upper-case name
  ATOM nextAtom = 0xC000;
  std::map<UINT_PTR, std::shared_ptr<Window>> windows;  // by handle, oldest first
  UINT_PTR nextHandle = 0x10010;
  std::uint64_t nextRaise = 1;
};

std::atomic<void (*)()>& FirstWindowHook() {
  static std::atomic<void (*)()> hook{nullptr};
  return hook;
}

std::atomic<void (*)(HWND)>& WindowGoneHook() {
  static std::atomic<void (*)(HWND)> hook{nullptr};
  return hook;
}

void RunFirstWindowHook() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const auto hook = FirstWindowHook().load()) hook();
  });
}

Table& TheTable() {
  static Table* table = new Table;  // outlives the threads' ends at exit
  return *table;
}

UINT_PTR Key(HWND window) {
  return reinterpret_cast<UINT_PTR>(window);
}

// The member of a window that an index of Get/SetWindowLongPtrW names; null
// for an index outside the extra bytes.
LONG_PTR* Field(Window& window, int index) {
  switch (index) {
    case GWLP_ID:
      return &window.id;
    case GWL_STYLE:
      return &window.style;
    case GWL_EXSTYLE:
      return &window.exStyle;
    case GWLP_USERDATA:
      return &window.userData;
    default:
      return nullptr;
  }
}

bool ExtraIndexValid(const Window& window, int index) {
  return index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window.extraBytes.size();
}

}  // namespace

std::shared_ptr<Window> FindWindowObject(HWND window) {
  std::lock_guard lock(TheTable().mutex);
  return FindWindowLocked(window);
}

std::mutex& TableMutex() {
  return TheTable().mutex;
}

std::shared_ptr<Window> FindWindowLocked(HWND window) {
  const auto it = TheTable().windows.find(Key(window));
  return it == TheTable().windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> AddWindow(Window&& window) {
  auto object = std::make_shared<Window>(std::move(window));
  object->threadId = GetCurrentThreadId();
  std::lock_guard lock(TheTable().mutex);
  const UINT_PTR key = TheTable().nextHandle;
  TheTable().nextHandle += 2;
  object->handle = reinterpret_cast<HWND>(key);
  object->raised = TheTable().nextRaise++;
  TheTable().windows[key] = object;
  return object;
}

void RaiseLocked(Window& window) {
  window.raised = TheTable().nextRaise++;
}

HWND DesktopHandle() {
  return reinterpret_cast<HWND>(0x10000);
}

HWND TaskbarHandle() {
  return reinterpret_cast<HWND>(0x10002);
}

void NotifyParents(HWND child, UINT event) {
  const auto object = FindWindowObject(child);
  if (!object || !(object->style & WS_CHILD) || (object->exStyle & WS_EX_NOPARENTNOTIFY)) return;
  const WPARAM wParam = static_cast<WPARAM>(event | (static_cast<DWORD>(object->id & 0xFFFF) << 16));
  for (auto parent = FindWindowObject(object->parent); parent; parent = FindWindowObject(parent->parent)) {
    SendMessageW(parent->handle, WM_PARENTNOTIFY, wParam, reinterpret_cast<LPARAM>(child));
    if (!(parent->style & WS_CHILD)) break;
  }
}

void RemoveWindow(HWND window) {
  std::shared_ptr<Window> removed;
  {
    std::lock_guard lock(TheTable().mutex);
    const auto it = TheTable().windows.find(Key(window));
    if (it == TheTable().windows.end()) return;
    removed = it->second;
    TheTable().windows.erase(it);
  }
  if (const auto queue = QueueOf(removed->threadId)) queue->Purge(window);
  if (const auto hook = WindowGoneHook().load()) hook(window);
}

std::vector<HWND> ChildrenOf(HWND window) {
  std::vector<HWND> children;
  std::lock_guard lock(TheTable().mutex);
  for (const auto& [key, object] : TheTable().windows)
    if (object->parent == window) children.push_back(object->handle);
  return children;
}

std::vector<std::shared_ptr<Window>> AllWindows() {
  std::vector<std::shared_ptr<Window>> all;
  std::lock_guard lock(TheTable().mutex);
  for (const auto& [key, object] : TheTable().windows) all.push_back(object);
  return all;
}

LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(TheTable().mutex);
    const auto it = TheTable().windows.find(Key(window));
    if (it == TheTable().windows.end()) return 0;
    procedure = it->second->procedure;
  }
  return procedure ? procedure(window, message, wParam, lParam)
                   : DefWindowProcW(window, message, wParam, lParam);
}

void SetFirstWindowHook(void (*hook)()) {
  FirstWindowHook() = hook;
}

void SetWindowGoneHook(void (*hook)(HWND window)) {
  WindowGoneHook() = hook;
}

std::vector<WindowInfo> ListWindows() {
  std::vector<WindowInfo> list;
  std::lock_guard lock(TheTable().mutex);
  // Top-level windows bottom to top: the topmost band above the rest, later
  // raised above earlier, each owned window right above its owner and the
  // windows that owner owns before it.
  std::vector<const Window*> topLevel;
  for (const auto& [key, object] : TheTable().windows)
    if (!(object->style & WS_CHILD)) topLevel.push_back(object.get());
  std::stable_sort(topLevel.begin(), topLevel.end(), [](const Window* a, const Window* b) {
    const bool aTop = a->exStyle & WS_EX_TOPMOST, bTop = b->exStyle & WS_EX_TOPMOST;
    return aTop != bTop ? bTop : a->raised < b->raised;
  });
  std::vector<const Window*> order;
  std::vector<const Window*> pending;
  for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) {
    const auto owner = (*it)->parent ? FindWindowLocked((*it)->parent) : nullptr;
    if (!owner || (owner->style & WS_CHILD)) pending.push_back(*it);
  }
  while (!pending.empty()) {
    const Window* next = pending.back();
    pending.pop_back();
    if (std::find(order.begin(), order.end(), next) != order.end()) continue;
    order.push_back(next);
    for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it)
      if ((*it)->parent == next->handle) pending.push_back(*it);
  }
  const auto zOf = [&](const Window& window) {
    const Window* top = &window;
    while (top->style & WS_CHILD) {
      const auto parent = FindWindowLocked(top->parent);
      if (!parent) break;
      top = parent.get();
    }
    return static_cast<int>(std::find(order.begin(), order.end(), top) - order.begin());
  };
  for (const auto& [key, object] : TheTable().windows)
    list.push_back({object->handle, object->threadId, object->className, object->title,
                    ScreenRectLocked(*object), object->parent, (object->style & WS_CHILD) != 0,
                    VisibleLocked(*object), (object->exStyle & WS_EX_TOPMOST) != 0, zOf(*object)});
  return list;
}

}  // namespace winsim::user

using winsim::user::TheTable;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
      !*windowClass->lpszClassName || windowClass->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(TheTable().mutex);
  const std::wstring key = winsim::ToUpper(windowClass->lpszClassName);
  if (TheTable().classes.contains(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  winsim::user::WindowClass& entry = TheTable().classes[key];
  entry.info = *windowClass;
  entry.name = windowClass->lpszClassName;
  entry.info.lpszClassName = entry.name.c_str();
  entry.info.lpszMenuName = nullptr;
  entry.atom = TheTable().nextAtom++;
  return entry.atom;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* windowClass) {
  if (!className || !windowClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(TheTable().mutex);
  const auto it = TheTable().classes.find(winsim::ToUpper(className));
  if (it == TheTable().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *windowClass = it->second.info;
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (const auto failure = winsim::InjectedFailure("CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY)) {
    SetLastError(*failure);
    return nullptr;
  }
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (parent == winsim::user::DesktopHandle()) parent = nullptr;
  winsim::user::Window window;
  {
    std::lock_guard lock(TheTable().mutex);
    const auto it =
        className ? TheTable().classes.find(winsim::ToUpper(className)) : TheTable().classes.end();
    if (it == TheTable().classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    window.className = it->second.name;
    window.procedure = it->second.info.lpfnWndProc;
    window.extraBytes.resize(static_cast<std::size_t>(it->second.info.cbWndExtra));
  }
  window.title = windowName ? windowName : L"";
  window.instance = instance;
  window.parent = parent;
  window.rect = RECT{x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y, 0, 0};
  window.rect.right = window.rect.left + (width == CW_USEDEFAULT ? 0 : width);
  window.rect.bottom = window.rect.top + (height == CW_USEDEFAULT ? 0 : height);
  window.style = static_cast<LONG_PTR>(style);
  window.exStyle = static_cast<LONG_PTR>(exStyle);
  window.id = reinterpret_cast<LONG_PTR>(menu);
  winsim::user::RunFirstWindowHook();
  winsim::user::CurrentQueue();
  const HWND handle = winsim::user::AddWindow(std::move(window))->handle;

  CREATESTRUCTW create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  if (!winsim::user::CallProcedure(handle, WM_NCCREATE, 0, createParam)) {
    winsim::user::CallProcedure(handle, WM_NCDESTROY, 0, 0);
    winsim::user::RemoveWindow(handle);
    return nullptr;
  }
  if (winsim::user::CallProcedure(handle, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  winsim::user::NotifyParents(handle, WM_CREATE);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  const auto object = winsim::user::FindWindowObject(window);
  if (!object) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (object->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool parentStays = false;
  {
    std::lock_guard lock(TheTable().mutex);
    if (object->destroying) return TRUE;
    object->destroying = true;
    const auto parent = TheTable().windows.find(winsim::user::Key(object->parent));
    parentStays = parent != TheTable().windows.end() && !parent->second->destroying;
  }
  // Children destroyed with their parent tell nobody.
  if (parentStays) winsim::user::NotifyParents(window, WM_DESTROY);
  winsim::user::CallProcedure(window, WM_DESTROY, 0, 0);
  for (HWND child : winsim::user::ChildrenOf(window)) DestroyWindow(child);
  winsim::user::CallProcedure(window, WM_NCDESTROY, 0, 0);
  winsim::user::RemoveWindow(window);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  if (window && window == winsim::user::DesktopHandle()) return TRUE;
  if (window && window == winsim::user::TaskbarHandle()) return winsim::user::ShellRunning() ? TRUE : FALSE;
  return window && winsim::user::FindWindowObject(window) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETICON:
    case WM_GETICON: {
      const auto object = winsim::user::FindWindowObject(window);
      if (!object) return 0;
      std::lock_guard lock(TheTable().mutex);
      HICON& icon = wParam == ICON_SMALL ? object->smallIcon : object->bigIcon;
      const HICON previous = icon;
      if (message == WM_SETICON) icon = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      return 0;
  }
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  const auto object = winsim::user::FindWindowObject(window);
  if (!object) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(TheTable().mutex);
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(object->procedure);
  if (index == GWLP_HINSTANCE) return reinterpret_cast<LONG_PTR>(object->instance);
  if (const LONG_PTR* field = winsim::user::Field(*object, index)) return *field;
  if (!winsim::user::ExtraIndexValid(*object, index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value = 0;
  std::memcpy(&value, object->extraBytes.data() + index, sizeof value);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  const auto object = winsim::user::FindWindowObject(window);
  if (!object) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(TheTable().mutex);
  LONG_PTR previous = 0;
  if (index == GWLP_WNDPROC) {
    previous = reinterpret_cast<LONG_PTR>(object->procedure);
    object->procedure = reinterpret_cast<WNDPROC>(value);
  } else if (index == GWLP_HINSTANCE) {
    previous = reinterpret_cast<LONG_PTR>(object->instance);
    object->instance = reinterpret_cast<HINSTANCE>(value);
  } else if (LONG_PTR* field = winsim::user::Field(*object, index)) {
    previous = *field;
    *field = value;
  } else if (winsim::user::ExtraIndexValid(*object, index)) {
    std::memcpy(&previous, object->extraBytes.data() + index, sizeof previous);
    std::memcpy(object->extraBytes.data() + index, &value, sizeof value);
  } else {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  // A previous value of 0 is told from a failure by a cleared last error.
  if (previous == 0) SetLastError(ERROR_SUCCESS);
  return previous;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  if (!className) return nullptr;
  if (!windowName && winsim::ToUpper(className) == L"SHELL_TRAYWND")
    return winsim::user::ShellRunning() ? winsim::user::TaskbarHandle() : nullptr;
  const std::wstring wanted = winsim::ToUpper(className);
  std::lock_guard lock(TheTable().mutex);
  for (const auto& [key, object] : TheTable().windows) {
    if (object->destroying || (object->style & WS_CHILD) || winsim::ToUpper(object->className) != wanted)
      continue;
    if (windowName && object->title != windowName) continue;
    return object->handle;
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  const auto object = winsim::user::FindWindowObject(window);
  if (!object) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return object->threadId;
}

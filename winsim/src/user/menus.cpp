// Icons from the module's resources and popup menus with a modal choice.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/resource.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

// Hands out icon and menu handles and runs popup menus without drawing them. TrackPopupMenu marks
// a menu open and dispatches the thread's messages until a choice is recorded. Meanwhile OpenMenus
// shows what can be chosen, and ChooseMenuItem records a choice and posts a message to the owner
// so that the loop looks again. Menus and icons have separate tables, handle counters and mutexes.
struct Menu {
  std::vector<std::pair<UINT_PTR, std::wstring>> items;
  bool open = false;
  HWND owner = nullptr;  // while open
  // Empty while the menu waits, 0 once it is dismissed, else the id of the chosen item.
  std::optional<UINT_PTR> choice;
};

std::mutex g_menusMutex;
std::map<HMENU, Menu> g_menus;
UINT_PTR g_nextMenu = 0x20000;

std::mutex g_iconsMutex;
std::map<HRSRC, HICON> g_icons;
// LoadImageW's icons by resource and size.
std::map<std::tuple<HRSRC, int, int>, HICON> g_sizedIcons;
// Shared by both icon tables, so that handles from LoadIconW and LoadImageW do not collide.
UINT_PTR g_nextIcon = 0x30000;

bool ChoiceMade(HMENU menu) {
  std::lock_guard lock(g_menusMutex);
  const auto it = g_menus.find(menu);
  // A menu that is gone counts as decided, or its loop would wait for a choice that can no longer
  // be recorded.
  return it == g_menus.end() || it->second.choice.has_value();
}

}  // namespace

std::vector<OpenMenu> OpenMenus() {
  std::vector<OpenMenu> open;
  std::lock_guard lock(g_menusMutex);
  for (const auto& [handle, menu] : g_menus)
    if (menu.open && !menu.choice) open.push_back({handle, menu.items});
  return open;
}

bool ChooseMenuItem(HMENU menu, UINT_PTR command) {
  HWND owner = nullptr;
  {
    std::lock_guard lock(g_menusMutex);
    const auto it = g_menus.find(menu);
    // The first choice stands: a later one fails until TrackPopupMenu opens the menu again.
    if (it == g_menus.end() || !it->second.open || it->second.choice) return false;
    const auto& items = it->second.items;
    // 0 dismisses the menu and needs no matching item.
    if (command != 0 &&
        std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.first == command; }))
      return false;
    it->second.choice = command;
    owner = it->second.owner;
  }
  // Wakes the menu's loop on the owner's thread.
  PostMessageW(owner, WM_NULL, 0, 0);
  return true;
}

}  // namespace winsim::user

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  const HRSRC resource = FindResourceW(instance, name, RT_GROUP_ICON);
  if (!resource) return nullptr;
  std::lock_guard lock(winsim::user::g_iconsMutex);
  // A resource seen for the first time gets a null entry here, which is then filled; later calls
  // return the same handle.
  HICON& icon = winsim::user::g_icons[resource];
  if (!icon) {
    icon = reinterpret_cast<HICON>(winsim::user::g_nextIcon);
    winsim::user::g_nextIcon += 2;
  }
  return icon;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type != IMAGE_ICON || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HRSRC resource = FindResourceW(instance, name, RT_GROUP_ICON);
  if (!resource) return nullptr;
  // Replaced before the lookup, so that with LR_DEFAULTSIZE a request for 0 by 0 shares its handle
  // with one for kDefaultIconSize both ways.
  if (cx == 0 && (flags & LR_DEFAULTSIZE)) cx = kDefaultIconSize;
  if (cy == 0 && (flags & LR_DEFAULTSIZE)) cy = kDefaultIconSize;
  std::lock_guard lock(winsim::user::g_iconsMutex);
  HICON& icon = winsim::user::g_sizedIcons[{resource, cx, cy}];
  if (!icon) {
    icon = reinterpret_cast<HICON>(winsim::user::g_nextIcon);
    winsim::user::g_nextIcon += 2;
  }
  return icon;
}

HMENU CreatePopupMenu() {
  std::lock_guard lock(winsim::user::g_menusMutex);
  const auto menu = reinterpret_cast<HMENU>(winsim::user::g_nextMenu);
  winsim::user::g_nextMenu += 2;
  winsim::user::g_menus[menu];
  return menu;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard lock(winsim::user::g_menusMutex);
  const auto it = winsim::user::g_menus.find(menu);
  if (it == winsim::user::g_menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Separators succeed but are not stored, so OpenMenus lists only what can be chosen.
  if (!(flags & MF_SEPARATOR)) it->second.items.emplace_back(id, text ? text : L"");
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND owner, const RECT*) {
  using namespace winsim::user;
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(g_menusMutex);
    const auto it = g_menus.find(menu);
    if (it == g_menus.end()) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    it->second.open = true;
    it->second.owner = owner;
    // A choice left from an earlier showing would end the loop at once.
    it->second.choice.reset();
    // The setting is JSON text, so the string is compared with its quotes. Without automation the
    // choice is 0 straight away: the loop below does not run and the menu counts as dismissed.
    const auto mode = winsim::Machine::Current().Setting("/menus");
    if (!mode || *mode != "\"automation\"") it->second.choice = 0;
  }
  std::optional<int> quitCode;
  MSG message{};
  while (!ChoiceMade(menu)) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      quitCode = static_cast<int>(message.wParam);
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UINT_PTR command = 0;
  {
    std::lock_guard lock(g_menusMutex);
    // Looked up again, as a dispatched message may have destroyed the menu; the command then stays
    // 0.
    const auto it = g_menus.find(menu);
    if (it != g_menus.end()) {
      command = it->second.choice.value_or(0);
      it->second.open = false;
    }
  }
  // The loop took the quit message off the queue; posting it again lets the caller's own loop end
  // too.
  if (quitCode) PostQuitMessage(*quitCode);
  // With item 7 chosen, TPM_RETURNCMD returns 7 and posts nothing; without it the owner gets
  // WM_COMMAND with 7 and the result is TRUE.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
  if (command) PostMessageW(owner, WM_COMMAND, command, 0);
  return command ? TRUE : FALSE;
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard lock(winsim::user::g_menusMutex);
  if (winsim::user::g_menus.erase(menu) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

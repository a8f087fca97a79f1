// The notification area of the desktop shell, kept in the machine so that
// tests and other processes see it: one JSON file under a file lock.
#include <algorithm>
#include <cstddef>
#include <mutex>

#include <nlohmann/json.hpp>

#include <winsim/desktop.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "user_internal.h"

using nlohmann::json;

namespace winsim::user {
namespace {

constexpr DWORD kVersion1Size = offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR);
constexpr DWORD kVersion2Size = offsetof(NOTIFYICONDATAW, guidItem);
constexpr DWORD kVersion3Size = offsetof(NOTIFYICONDATAW, hBalloonIcon);

std::filesystem::path AreaFile() {
  return Machine::Current().SystemDir() / "notification_area.json";
}

// A text field of the record, up to its first NUL or its end.
std::wstring Field(const WCHAR* chars, std::size_t capacity) {
  return std::wstring(chars, std::find(chars, chars + capacity, L'\0'));
}

json ToJson(const NotifyIcon& icon) {
  return json{{"process", icon.processId},
              {"window", reinterpret_cast<std::uintptr_t>(icon.window)},
              {"id", icon.id},
              {"callbackMessage", icon.callbackMessage},
              {"icon", reinterpret_cast<std::uintptr_t>(icon.icon)},
              {"tip", ToUtf8(icon.tip)},
              {"balloonText", ToUtf8(icon.balloonText)},
              {"balloonTitle", ToUtf8(icon.balloonTitle)},
              {"balloonTimeout", icon.balloonTimeout}};
}

NotifyIcon FromJson(const json& entry) {
  NotifyIcon icon;
  icon.processId = entry.value("process", DWORD{0});
  icon.window = reinterpret_cast<HWND>(entry.value("window", std::uintptr_t{0}));
  icon.id = entry.value("id", UINT{0});
  icon.callbackMessage = entry.value("callbackMessage", UINT{0});
  icon.icon = reinterpret_cast<HICON>(entry.value("icon", std::uintptr_t{0}));
  icon.tip = FromUtf8(entry.value("tip", std::string()));
  icon.balloonText = FromUtf8(entry.value("balloonText", std::string()));
  icon.balloonTitle = FromUtf8(entry.value("balloonTitle", std::string()));
  icon.balloonTimeout = entry.value("balloonTimeout", UINT{0});
  return icon;
}

std::vector<NotifyIcon> ReadArea() {
  std::vector<NotifyIcon> icons;
  const json list = json::parse(hostfile::Read(AreaFile()).value_or("[]"), nullptr, false);
  if (list.is_array())
    for (const json& entry : list)
      if (entry.is_object()) icons.push_back(FromJson(entry));
  return icons;
}

void WriteArea(const std::vector<NotifyIcon>& icons) {
  json list = json::array();
  for (const NotifyIcon& icon : icons) list.push_back(ToJson(icon));
  hostfile::WriteAtomic(AreaFile(), list.dump(1) + "\n");
}

// Changes the area under its lock; `change` answers whether the call succeeds.
template <class Change>
bool ChangeArea(Change change) {
  std::filesystem::create_directories(AreaFile().parent_path());
  hostfile::ExclusiveLock lock(Machine::Current().SystemDir() / "notification_area.lock");
  auto icons = ReadArea();
  if (!change(icons)) return false;
  WriteArea(icons);
  return true;
}

void Apply(NotifyIcon& icon, const NOTIFYICONDATAW& data) {
  if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.icon = data.hIcon;
  if (data.uFlags & NIF_TIP)
    icon.tip = Field(data.szTip, data.cbSize == kVersion1Size ? 64 : std::size(data.szTip));
  if ((data.uFlags & NIF_INFO) && data.cbSize >= kVersion2Size) {
    icon.balloonText = Field(data.szInfo, std::size(data.szInfo));
    icon.balloonTitle = Field(data.szInfoTitle, std::size(data.szInfoTitle));
    icon.balloonTimeout = data.uTimeout;
  }
}

}  // namespace

bool ShellRunning() {
  for (const auto& p : process::ListProcesses())
    if (ToUpper(winpath::FileName(p.imagePath)) == L"EXPLORER.EXE") return true;
  return false;
}

std::vector<NotifyIcon> NotificationArea() {
  return ReadArea();
}

void RestartShell() {
  ChangeArea([](std::vector<NotifyIcon>& icons) {
    icons.clear();
    return true;
  });
  PostTaskbarCreated();
}

void PostTaskbarCreated() {
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  for (const auto& window : AllWindows())
    if (!(window->style & WS_CHILD)) PostMessageW(window->handle, created, 0, 0);
}

bool ClickNotifyIcon(HWND window, UINT id, UINT mouseMessage) {
  for (const NotifyIcon& icon : ReadArea())
    if (icon.window == window && icon.id == id && icon.processId == GetCurrentProcessId())
      return PostMessageW(window, icon.callbackMessage, id, static_cast<LPARAM>(mouseMessage));
  return false;
}

}  // namespace winsim::user

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  using namespace winsim::user;
  if (!data || (data->cbSize != sizeof(NOTIFYICONDATAW) && data->cbSize != kVersion3Size &&
                data->cbSize != kVersion2Size && data->cbSize != kVersion1Size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ShellRunning()) return FALSE;
  const DWORD processId = GetCurrentProcessId();
  auto same = [&](const NotifyIcon& icon) {
    return icon.processId == processId && icon.window == data->hWnd && icon.id == data->uID;
  };
  return ChangeArea([&](std::vector<NotifyIcon>& icons) {
    const auto it = std::find_if(icons.begin(), icons.end(), same);
    switch (message) {
      case NIM_ADD: {
        if (it != icons.end() || !IsWindow(data->hWnd)) return false;
        NotifyIcon icon;
        icon.processId = processId;
        icon.window = data->hWnd;
        icon.id = data->uID;
        Apply(icon, *data);
        icons.push_back(icon);
        return true;
      }
      case NIM_MODIFY:
        if (it == icons.end()) return false;
        Apply(*it, *data);
        return true;
      case NIM_DELETE:
        if (it == icons.end()) return false;
        icons.erase(it);
        return true;
      default:
        return false;
    }
  })
             ? TRUE
             : FALSE;
}

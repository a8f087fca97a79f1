// The machine's monitors (machine.json "monitors", primary first, read anew
// each time as another process may change them) and the work area of the
// primary one.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include <winsim/desktop.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>

#include "user_internal.h"

using nlohmann::json;

namespace winsim::user {
namespace {

// Screen coordinates stay within 16 bits, as the sizes WM_DISPLAYCHANGE carries do.
constexpr LONG kMinCoordinate = -32768;
constexpr LONG kMaxCoordinate = 32767;

// Refuses an empty or reversed rectangle as well as an edge out of range: left 0 with right 0
// fails, left 0 with right 1 passes.
bool Possible(const RECT& rect) {
  for (LONG value : {rect.left, rect.top, rect.right, rect.bottom})
    if (value < kMinCoordinate || value > kMaxCoordinate) return false;
  return rect.right > rect.left && rect.bottom > rect.top;
}

// Shared edges count as inside, so a work area may fill its whole monitor.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::optional<RECT> ReadRect(const json& value) {
  if (!value.is_object()) return std::nullopt;
  RECT rect{};
  for (auto [name, field] : {std::pair{"left", &rect.left}, std::pair{"top", &rect.top},
                             std::pair{"right", &rect.right}, std::pair{"bottom", &rect.bottom}}) {
    const auto it = value.find(name);
    // Compared as 64 bits before the cast to LONG: 4294967296 would otherwise be cut down to 0 and
    // pass.
    if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < kMinCoordinate ||
        it->get<std::int64_t>() > kMaxCoordinate)
      return std::nullopt;
    *field = static_cast<LONG>(it->get<std::int64_t>());
  }
  if (!Possible(rect)) return std::nullopt;
  return rect;
}

json WriteRect(const RECT& rect) {
  return json{{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

// Starts from 1920 by 1080 at the origin and grows where the work area reaches further, so that
// the work area lies inside. A right edge of 2560 makes the monitor reach 2560, and a left edge of
// -200 moves its left edge there.
Monitor DefaultMonitor() {
  const WorkArea& area = Machine::Current().ScreenWorkArea();
  const RECT work{area.left, area.top, area.right, area.bottom};
  return Monitor{
      RECT{std::min(0, work.left), std::min(0, work.top), std::max(1920, static_cast<int>(work.right)),
           std::max(1080, static_cast<int>(work.bottom))},
      work};
}

// Both lengths are tested before they are multiplied, as two negative ones would give a positive
// area. Spans of 0 to 100 and 60 to 200 share a width of 40.
long long Overlap(const RECT& a, const RECT& b) {
  const long long width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

// The squared distance between two rectangles (0 when they touch or overlap).
long long Distance(const RECT& a, const RECT& b) {
  // Takes the gap on whichever side there is one, else 0. With `b` 30 to the right of `a` and 40
  // below it, the result is 900 + 1600 = 2500. Squares are enough to compare, so no root is taken.
  const long long dx =
      std::max({0L, static_cast<long>(b.left) - a.right, static_cast<long>(a.left) - b.right});
  const long long dy =
      std::max({0L, static_cast<long>(b.top) - a.bottom, static_cast<long>(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

// Counts from 1, so that the primary monitor's handle is not null; GetMonitorInfoW takes the 1 off
// again.
HMONITOR HandleOf(std::size_t index) {
  return reinterpret_cast<HMONITOR>(index + 1);
}

// The monitor sharing the most area with `rect`, else the nearest one; null
// when none touches it and `flags` asks for none.
HMONITOR MonitorFromRect(const RECT& rect, DWORD flags) {
  const auto monitors = Monitors();
  std::size_t best = 0;
  long long bestOverlap = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const long long overlap = Overlap(rect, monitors[i].rect);
    // Strictly greater, so that of two equal shares the monitor earlier in the list wins.
    if (overlap > bestOverlap) {
      best = i;
      bestOverlap = overlap;
    }
  }
  // A window without area (or a point) lies on a monitor it touches.
  if (bestOverlap == 0) {
    long long nearest = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const long long distance = Distance(rect, monitors[i].rect);
      if (distance < nearest) {
        best = i;
        nearest = distance;
      }
    }
    // The flags count only when no monitor is touched. A rectangle 5 away from the nearest one
    // gives null with MONITOR_DEFAULTTONULL, the first monitor with MONITOR_DEFAULTTOPRIMARY, and
    // otherwise the nearest.
    if (nearest > 0) {
      if (flags == MONITOR_DEFAULTTONULL) return nullptr;
      if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
    }
  }
  return HandleOf(best);
}

}  // namespace

// Holds at least one monitor whatever the config contains, so callers take front() as the primary
// one without a check.
std::vector<Monitor> Monitors() {
  // Read afresh: another process (`winsim ui monitors`) may have changed them.
  const auto text = hostfile::Read(Machine::Current().ConfigFile());
  const json config = text ? json::parse(*text, nullptr, false) : json();
  const json list = config.is_object() ? config.value("monitors", json()) : json();
  std::vector<Monitor> monitors;
  if (list.is_array()) {
    for (const json& entry : list) {
      if (!entry.is_object()) continue;
      const auto rect = ReadRect(entry.value("rect", json()));
      // An entry without a usable rectangle is dropped and the ones after it move up, which also
      // shifts their handles.
      if (!rect) continue;
      const auto work = ReadRect(entry.value("workArea", json()));
      // A work area that is missing or reaches outside falls back to the whole monitor instead of
      // costing the entry.
      monitors.push_back(Monitor{*rect, work && Inside(*work, *rect) ? *work : *rect});
    }
  }
  if (monitors.empty()) monitors.push_back(DefaultMonitor());
  return monitors;
}

// Checks the whole list before storing it, so an exception for an empty list or an impossible
// monitor leaves the setting as it was.
void ChangeMonitors(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) throw std::invalid_argument("no monitor given");
  for (const Monitor& monitor : monitors) {
    const RECT& r = monitor.rect;
    const RECT& w = monitor.workArea;
    if (!Possible(r) || !Possible(w) || !Inside(w, r))
      throw std::invalid_argument("impossible monitor " + WriteRect(r).dump() + " with work area " +
                                  WriteRect(w).dump() +
                                  ": each needs left < right and top < bottom within -32768..32767, the work "
                                  "area inside the monitor");
  }
  json list = json::array();
  for (const Monitor& monitor : monitors)
    list.push_back(json{{"rect", WriteRect(monitor.rect)}, {"workArea", WriteRect(monitor.workArea)}});
  Machine::Current().SetSetting("/monitors", list.dump());
  // Has to follow the store, as SendDisplayChange reads the monitors from the config again.
  SendDisplayChange();
}

void SendDisplayChange() {
  const RECT primary = Monitors().front().rect;
  // Width goes in the low word and height in the high one. With edges within -32768..32767 each is
  // at most 65535, which just fits 16 bits.
  const LPARAM size = MAKELPARAM(primary.right - primary.left, primary.bottom - primary.top);
  // Child windows are passed over; the message goes to top-level ones.
  for (const auto& window : AllWindows())
    if (!(window->style & WS_CHILD)) SendMessageW(window->handle, WM_DISPLAYCHANGE, 32, size);
}

}  // namespace winsim::user

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT rect{};
  // An unknown window gives null whatever the flags ask for.
  if (!GetWindowRect(window, &rect)) return nullptr;
  return winsim::user::MonitorFromRect(rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // A point becomes a rectangle without area, which overlaps nothing, so MonitorFromRect places it
  // by distance.
  return winsim::user::MonitorFromRect(RECT{point.x, point.y, point.x, point.y}, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  const auto monitors = winsim::user::Monitors();
  const auto index = reinterpret_cast<std::size_t>(monitor);
  // The caller must set cbSize beforehand. The handle is checked against the list as it is now, so
  // one past its end fails after monitors have been taken away.
  if (!info || info->cbSize != sizeof(MONITORINFO) || index == 0 || index > monitors.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = monitors[index - 1].rect;
  info->rcWork = monitors[index - 1].workArea;
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

// Answers SPI_GETWORKAREA alone, for the primary monitor; other actions fail.
BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT) {
  if (action != SPI_GETWORKAREA || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(pvParam) = winsim::user::Monitors().front().workArea;
  return TRUE;
}

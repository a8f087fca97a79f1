#include "pages/DialogFitting.h"

#include <algorithm>

#include <winsim/html.h>
#include <winsim/user.h>

#include "views/HtmlView.h"

namespace TrelisInstaller {
namespace {

struct Size {
  int width = 0;
  int height = 0;
};

// The margin box of the first match; nothing when none matches.
bool MarginBoxOf(GuiFramework::HtmlView& view, const char* selector, Size& size) {
  const cppQuery::element_set elements = view.select(selector);
  if (elements.empty()) return false;
  html::ElementRect box{};
  if (html::GetElementLocation(elements[0], &box, html::MARGIN_BOX) != html::DOM_OK) return false;
  size = {box.right - box.left, box.bottom - box.top};
  return true;
}

Size SizeOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The place moved, as little as it takes, into the work area of the monitor
// nearest to `owner` (its left and top edges win over a dialog too large):
// a dialog of a balloon in the screen's corner stays whole on the screen.
POINT InsideWorkArea(HWND owner, POINT place, Size size) {
  MONITORINFO info{sizeof info, {}, {}, 0};
  if (!GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &info)) return place;
  const RECT& area = info.rcWork;
  place.x = std::max(std::min(place.x, area.right - size.width), area.left);
  place.y = std::max(std::min(place.y, area.bottom - size.height), area.top);
  return place;
}

}  // namespace

void FitToElement(GuiFramework::HtmlView& view, const char* selector) {
  Size size;
  if (!MarginBoxOf(view, selector, size)) return;
  const HWND window = view.GetHwnd();
  SetWindowPos(window, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER | SWP_NOMOVE);
  if (const HWND box = GetParent(window))
    SetWindowPos(box, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER | SWP_NOMOVE);
}

void FitToOwner(GuiFramework::HtmlView& view) {
  const HWND window = view.GetHwnd();
  const HWND box = GetParent(window);
  HWND owner = box ? GetWindow(box, GW_OWNER) : nullptr;
  if (owner == GetDesktopWindow()) owner = nullptr;
  Size body;
  MarginBoxOf(view, "body", body);
  const Size own = SizeOf(window);
  const int height = std::max(body.height, own.height);
  int width = std::max(body.width, own.width);
  RECT ownerRect{};
  if (owner && GetWindowRect(owner, &ownerRect))
    width = std::max(width, static_cast<int>(ownerRect.right - ownerRect.left));
  else
    owner = nullptr;
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
  if (!box) return;
  if (owner) {
    const POINT place = InsideWorkArea(
        owner, {ownerRect.left, (ownerRect.top + ownerRect.bottom) / 2 - height / 2}, {width, height});
    SetWindowPos(box, nullptr, place.x, place.y, width, height, SWP_NOZORDER);
  } else {
    SetWindowPos(box, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
  }
}

}  // namespace TrelisInstaller

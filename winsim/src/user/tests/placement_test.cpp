#include <winsim/errors.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/testing/recording_window.h>
#include <winsim/user.h>

namespace {

using winsim::testing::RecordingWindow;

class PlacementTest : public winsim::testing::MachineTest {
 protected:
  static RECT Rect(HWND window) {
    RECT rect{};
    EXPECT_TRUE(GetWindowRect(window, &rect));
    return rect;
  }
  static RECT Work(HMONITOR monitor) {
    MONITORINFO info{sizeof info, {}, {}, 0};
    EXPECT_TRUE(GetMonitorInfoW(monitor, &info));
    return info.rcWork;
  }
};

TEST_F(PlacementTest, PositionsSizesVisibilityAndChildren) {
  RecordingWindow top;
  const HWND hwnd = top.hwnd();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 100, 50, 400, 300, SWP_NOZORDER));
  EXPECT_EQ(Rect(hwnd), (RECT{100, 50, 500, 350}));
  EXPECT_EQ(top.MessageNumbers().back(), WM_SIZE);
  EXPECT_EQ(top.Messages().back().lParam, MAKELPARAM(400, 300));
  const auto messages = top.Messages().size();
  SetWindowPos(hwnd, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(Rect(hwnd), (RECT{10, 20, 410, 320}));
  EXPECT_EQ(top.Messages().size(), messages) << "a move alone sends no WM_SIZE";

  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);

  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  ASSERT_EQ(top.MessageNumbers().back(), WM_SHOWWINDOW);
  EXPECT_EQ(top.Messages().back().wParam, WPARAM{TRUE});
  const auto shown = top.Messages().size();
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_EQ(top.Messages().size(), shown) << "no change of visibility, no WM_SHOWWINDOW";
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
  ASSERT_EQ(top.MessageNumbers().back(), WM_SHOWWINDOW);
  EXPECT_EQ(top.Messages().back().wParam, WPARAM{FALSE});
  ShowWindow(hwnd, SW_SHOW);
  EXPECT_TRUE(ShowWindow(hwnd, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(hwnd));
  ShowWindow(hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(hwnd));

  // A child is placed in its parent's client area and tells the parent.
  RecordingWindow child;
  SetParent(child.hwnd(), hwnd);
  SetWindowLongW(child.hwnd(), GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_VISIBLE));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child.hwnd(), GWL_STYLE)), WS_CHILD | WS_VISIBLE);
  SetWindowPos(child.hwnd(), nullptr, 5, 6, 30, 40, SWP_NOZORDER);
  EXPECT_EQ(Rect(child.hwnd()), (RECT{15, 26, 45, 66}));
  POINT point{20, 30};
  ASSERT_TRUE(ScreenToClient(child.hwnd(), &point));
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 4);
  EXPECT_EQ(GetParent(child.hwnd()), hwnd);
  EXPECT_EQ(GetWindow(child.hwnd(), GW_OWNER), nullptr);
  ShowWindow(hwnd, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child.hwnd())) << "hidden with its parent";
  ShowWindow(hwnd, SW_SHOW);
  ASSERT_EQ(child.MessageNumbers().back(), WM_SHOWWINDOW) << "shown with its parent";
  EXPECT_EQ(child.Messages().back().lParam, SW_PARENTOPENING);

  ASSERT_TRUE(DestroyWindow(child.hwnd()));
  ASSERT_EQ(top.MessageNumbers().back(), WM_PARENTNOTIFY);
  EXPECT_EQ(top.Messages().back().wParam, WPARAM{2}) << "WM_DESTROY, id 0";
  EXPECT_EQ(top.Messages().back().lParam, reinterpret_cast<LPARAM>(child.hwnd()));
}

TEST_F(PlacementTest, OwnersAndTheDesktop) {
  RecordingWindow owner;
  RecordingWindow owned({}, owner.hwnd());
  EXPECT_EQ(GetWindow(owned.hwnd(), GW_OWNER), owner.hwnd());
  EXPECT_EQ(GetParent(owned.hwnd()), owner.hwnd());
  RecordingWindow onDesktop({}, GetDesktopWindow());
  ASSERT_TRUE(onDesktop.hwnd());
  EXPECT_EQ(GetWindow(onDesktop.hwnd(), GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  EXPECT_EQ(Rect(GetDesktopWindow()), (RECT{0, 0, 1920, 1080}));
  // An owned window is not a child: its owner hears nothing of it.
  ASSERT_TRUE(DestroyWindow(owned.hwnd()));
  for (UINT message : owner.MessageNumbers()) EXPECT_NE(message, WM_PARENTNOTIFY);

  EXPECT_EQ(GetParent(reinterpret_cast<HWND>(0x7777)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  POINT cursor{};
  SetCursorPos(-300, 40);
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, -300);
  EXPECT_EQ(cursor.y, 40);
}

TEST_F(PlacementTest, FindingWindowsAndTheTaskbar) {
  RecordingWindow window;
  SetWindowTextW(window.hwnd(), L"Quorvel");
  RecordingWindow child({}, window.hwnd());
  SetWindowLongW(child.hwnd(), GWL_STYLE, static_cast<LONG>(WS_CHILD));
  const std::wstring className = [&] {
    const auto all = winsim::user::ListWindows();
    for (const auto& info : all)
      if (info.window == window.hwnd()) return info.className;
    return std::wstring();
  }();
  ASSERT_FALSE(className.empty());
  EXPECT_EQ(FindWindowW(className.c_str(), nullptr), window.hwnd()) << "the top-level one, not its child";
  EXPECT_EQ(FindWindowW(className.c_str(), L"Quorvel"), window.hwnd());
  EXPECT_EQ(FindWindowW(className.c_str(), L"Other"), nullptr);
  EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);

  EXPECT_EQ(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr) << "no shell runs";
  winsim::testing::StartDesktopShell();
  const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  ASSERT_NE(taskbar, nullptr);
  EXPECT_EQ(FindWindowW(L"shell_traywnd", nullptr), taskbar);
  EXPECT_TRUE(IsWindow(taskbar));
  EXPECT_EQ(Rect(taskbar), (RECT{0, 1040, 1920, 1080})) << "below the primary monitor's work area";
  SetSetting("/monitors", R"([{"rect": {"left": 0, "top": 0, "right": 1280, "bottom": 1024},
                               "workArea": {"left": 0, "top": 0, "right": 1280, "bottom": 984}}])");
  EXPECT_EQ(Rect(taskbar), (RECT{0, 984, 1280, 1024}));
  winsim::testing::EndOtherProcesses();
  EXPECT_FALSE(IsWindow(taskbar));
  EXPECT_EQ(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr);
}

TEST_F(PlacementTest, IconsFromTheModuleAndTheWindowsIcons) {
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(501), IMAGE_ICON, 16, 16, LR_SHARED), nullptr)
      << "the test program has no icon";
  EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(501), 0, 16, 16, LR_SHARED), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  RecordingWindow window;
  const HICON small = reinterpret_cast<HICON>(0x4000);
  const HICON big = reinterpret_cast<HICON>(0x4002);
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big))
      << "answers the one it replaces";
}

TEST_F(PlacementTest, MonitorsFromTheMachineAndTheirChange) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (RECT{0, 0, 1920, 1040})) << "the machine's work area by default";
  ASSERT_EQ(winsim::user::Monitors().size(), 1u);

  SetSetting("/monitors", R"([{"rect": {"left": 0, "top": 0, "right": 1280, "bottom": 1024},
                               "workArea": {"left": 0, "top": 0, "right": 1280, "bottom": 984}},
                              {"rect": {"left": -1920, "top": 0, "right": 0, "bottom": 1080},
                               "workArea": {"left": -1920, "top": 40, "right": 0, "bottom": 1080}},
                              {"rect": "broken"}])");
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (RECT{0, 0, 1280, 984}));

  RecordingWindow window;
  struct Case {
    RECT place;
    RECT expectedWork;
  };
  const Case cases[] = {
      {{100, 100, 300, 300}, {0, 0, 1280, 984}},
      {{-900, 100, -500, 300}, {-1920, 40, 0, 1080}},
      {{-300, 100, 100, 300}, {-1920, 40, 0, 1080}},  // more of it on the left one
      {{5000, 100, 5100, 200}, {0, 0, 1280, 984}},    // off screen: the nearest
  };
  for (const Case& c : cases) {
    SetWindowPos(window.hwnd(), nullptr, c.place.left, c.place.top, c.place.right - c.place.left,
                 c.place.bottom - c.place.top, SWP_NOZORDER);
    EXPECT_EQ(Work(MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONEAREST)), c.expectedWork)
        << c.place.left;
  }
  EXPECT_EQ(MonitorFromWindow(window.hwnd(), MONITOR_DEFAULTTONULL), nullptr);
  MONITORINFO info{sizeof info, {}, {}, 0};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(9), &info));

  RecordingWindow child({}, window.hwnd());
  SetWindowLongW(child.hwnd(), GWL_STYLE, static_cast<LONG>(WS_CHILD));
  winsim::user::ChangeMonitors({{{0, 0, 800, 600}, {0, 0, 800, 560}}});
  ASSERT_EQ(window.MessageNumbers().back(), WM_DISPLAYCHANGE);
  EXPECT_EQ(window.Messages().back().lParam, MAKELPARAM(800, 600));
  EXPECT_NE(child.MessageNumbers().back(), WM_DISPLAYCHANGE) << "only top-level windows hear of it";
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work, (RECT{0, 0, 800, 560}));
}

}  // namespace

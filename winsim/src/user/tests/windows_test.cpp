#include <thread>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

#include <winsim/testing/recording_window.h>

namespace {

using winsim::testing::RecordingWindow;

class WindowsTest : public winsim::testing::MachineTest {};

TEST_F(WindowsTest, CreationSendsNcCreateAndCreateBeforeItReturns) {
  RecordingWindow window;
  ASSERT_TRUE(IsWindow(window.hwnd()));
  EXPECT_EQ(window.MessageNumbers(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(window.Messages()[1].lParam);
  ASSERT_NE(create, nullptr);

  DWORD processId = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window.hwnd(), &processId), GetCurrentThreadId());
  EXPECT_EQ(processId, GetCurrentProcessId());
  const auto listed = winsim::user::ListWindows();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().window, window.hwnd());
  EXPECT_EQ(listed.back().className, L"RecordingWindow");
}

TEST_F(WindowsTest, CreationFailsWhenTheProcedureRefuses) {
  struct Case {
    UINT refused;
    LRESULT answer;
    std::vector<UINT> seen;
  };
  const Case cases[] = {
      {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
      {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  for (const Case& c : cases) {
    RecordingWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == c.refused) return c.answer;
      return std::nullopt;
    });
    EXPECT_EQ(window.hwnd(), nullptr) << c.refused;
    EXPECT_EQ(window.MessageNumbers(), c.seen) << c.refused;
  }
  const auto countBefore = winsim::user::ListWindows().size();
  SetSetting("/failures/CreateWindowExW", "8");
  RecordingWindow failed;
  EXPECT_EQ(failed.hwnd(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(winsim::user::ListWindows().size(), countBefore);
}

TEST_F(WindowsTest, OnlyTheOwnerThreadDestroysAndChildrenGoWithTheParent) {
  RecordingWindow parent;
  RecordingWindow child({}, parent.hwnd());
  ASSERT_TRUE(child.hwnd());

  BOOL fromWorker = TRUE;
  DWORD workerError = 0;
  std::thread([&] {
    fromWorker = DestroyWindow(parent.hwnd());
    workerError = GetLastError();
  }).join();
  EXPECT_FALSE(fromWorker);
  EXPECT_EQ(workerError, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(parent.hwnd()));

  ASSERT_TRUE(DestroyWindow(parent.hwnd()));
  EXPECT_FALSE(IsWindow(parent.hwnd()));
  EXPECT_FALSE(IsWindow(child.hwnd()));
  EXPECT_EQ(parent.MessageNumbers().back(), WM_NCDESTROY);
  EXPECT_EQ(child.MessageNumbers().back(), WM_NCDESTROY);
  EXPECT_EQ(GetWindowThreadProcessId(parent.hwnd(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  RecordingWindow next;
  EXPECT_NE(next.hwnd(), parent.hwnd());
  EXPECT_NE(next.hwnd(), child.hwnd());
}

TEST_F(WindowsTest, WindowLongValues) {
  RecordingWindow window;
  const HWND hwnd = window.hwnd();
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));

  SetLastError(ERROR_GEN_FAILURE);
  EXPECT_EQ(SetWindowLongPtrW(hwnd, sizeof(LONG_PTR), 77), 0);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, sizeof(LONG_PTR)), 77);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, 0), 0);

  for (int bad : {static_cast<int>(sizeof(LONG_PTR)) + 1, -100}) {
    EXPECT_EQ(SetWindowLongPtrW(hwnd, bad, 1), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
  }
}

TEST_F(WindowsTest, WindowsOfAnEndedThreadAreGone) {
  RecordingWindow registersTheClass;
  HWND orphan = nullptr;
  std::thread([&] {
    orphan = CreateWindowExW(0, L"RecordingWindow", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }).join();
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(IsWindow(orphan));
  EXPECT_FALSE(PostMessageW(orphan, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Later created, activated or put on top stands higher; an owned window stays
// right above its owner; the topmost band stands above the rest.
TEST_F(WindowsTest, TheZOrderRaisesActivatedOwnedAndTopmostWindows) {
  RecordingWindow owner, other;
  RecordingWindow owned({}, owner.hwnd());
  const auto info = [](HWND window) {
    for (const auto& entry : winsim::user::ListWindows())
      if (entry.window == window) return entry;
    return winsim::user::WindowInfo{};
  };
  const auto z = [&](const RecordingWindow& window) { return info(window.hwnd()).z; };
  EXPECT_EQ(info(owned.hwnd()).parent, owner.hwnd());
  EXPECT_FALSE(info(owned.hwnd()).child);
  EXPECT_LT(z(owner), z(owned));
  EXPECT_LT(z(owned), z(other)) << "the owner and what it owns lie below the later window";
  ASSERT_TRUE(SetForegroundWindow(owner.hwnd()));
  EXPECT_GT(z(owner), z(other));
  EXPECT_GT(z(owned), z(owner)) << "the owned window goes up with its owner";
  ASSERT_TRUE(SetWindowPos(other.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  ASSERT_TRUE(SetWindowPos(owner.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_TRUE(info(other.hwnd()).topmost);
  EXPECT_GT(z(other), z(owned)) << "the topmost band stays above";
  ASSERT_TRUE(
      SetWindowPos(other.hwnd(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_GT(z(other), z(owned)) << "leaving the band puts it on top of the rest";
  ASSERT_TRUE(SetWindowPos(owner.hwnd(), nullptr, 10, 20, 300, 200, SWP_NOZORDER | SWP_SHOWWINDOW));
  EXPECT_LT(z(owned), z(other)) << "no change of place in the order";
  const RECT rect = info(owner.hwnd()).rect;
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 220);
  EXPECT_TRUE(info(owner.hwnd()).visible);
}

}  // namespace

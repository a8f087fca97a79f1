#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>

#include <winsim/testing/posted_messages.h>
#include <winsim/testing/processes.h>
#include <winsim/user.h>

#include "tray/TrayView.h"
#include "views/testing/ViewsTesting.h"

namespace GuiFramework {
namespace {

using winsim::user::NotificationArea;

class TrayViewTest : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    winsim::testing::StartDesktopShell();
    localizer = std::make_shared<testing::FakeLocalizer>();
    localizer->AddLanguage(0, L"en", {});
    localizer->AddLanguage(1, L"fr", {{L"Quorvel installer", L"Installateur Quorvel"}, {L"Open", L"Ouvrir"}});
    localizer->SetLocaleId(0);
    context.localizer = localizer;
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    ViewTest::TearDown();
  }

  // Dispatches the thread's messages until those posted so far are handled.
  static void Pump(HWND window) { winsim::testing::RunPostedMessages(window); }

  std::shared_ptr<testing::FakeLocalizer> localizer;
};

TEST_F(TrayViewTest, TheShellHearsOfTheIconOnlyWhileItIsShown) {
  TrayView tray(context);
  EXPECT_EQ(winsim::user::ListWindows().back().title, L"GuiFramework::TrayWindow");
  tray.ToolTip = L"Quorvel installer";
  tray.NotifyIcon(NIM_ADD);
  tray.ShowBalloon(L"text", L"title");
  EXPECT_TRUE(NotificationArea().empty());

  tray.IconShown = true;
  tray.NotifyIcon(NIM_ADD);
  ASSERT_EQ(NotificationArea().size(), 1u);
  EXPECT_EQ(NotificationArea()[0].window, tray.GetHwnd());
  EXPECT_EQ(NotificationArea()[0].callbackMessage, WM_USER);
  EXPECT_EQ(NotificationArea()[0].tip, L"Quorvel installer");

  localizer->SetLocaleId(1);
  EXPECT_EQ(NotificationArea()[0].tip, L"Installateur Quorvel") << "the tooltip follows the language";

  // Texts over the fields are cut by characters.
  const std::wstring text(200, L'\u00E9'), title(70, L't');
  tray.ShowBalloon(text, title);
  EXPECT_EQ(NotificationArea()[0].balloonText, text.substr(0, 127));
  EXPECT_EQ(NotificationArea()[0].balloonTitle, title.substr(0, 63));
  EXPECT_EQ(NotificationArea()[0].balloonTimeout, 3000u);
  tray.ToolTip = std::wstring(300, L'k');
  tray.NotifyIcon(NIM_MODIFY);
  EXPECT_EQ(NotificationArea()[0].tip, std::wstring(127, L'k'));
  tray.ToolTip.clear();
  tray.NotifyIcon(NIM_MODIFY);
  EXPECT_EQ(NotificationArea()[0].tip, L"");

  tray.NotifyIcon(NIM_DELETE);
  tray.IconShown = false;
  EXPECT_TRUE(NotificationArea().empty());
}

TEST_F(TrayViewTest, ATaskbarRestartBringsAShownIconBack) {
  TrayView shown(context), hidden(context);
  shown.IconShown = true;
  shown.NotifyIcon(NIM_ADD);
  hidden.IconShown = true;
  hidden.NotifyIcon(NIM_ADD);
  hidden.NotifyIcon(NIM_DELETE);
  hidden.IconShown = false;

  winsim::user::RestartShell();
  EXPECT_TRUE(NotificationArea().empty());
  Pump(shown.GetHwnd());
  ASSERT_EQ(NotificationArea().size(), 1u);
  EXPECT_EQ(NotificationArea()[0].window, shown.GetHwnd());
}

TEST_F(TrayViewTest, ClosingTheHiddenWindowRemovesTheIconAndEndsTheLoop) {
  TrayView tray(context);
  tray.IconShown = true;
  tray.NotifyIcon(NIM_ADD);
  PostMessageW(tray.GetHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(loop->Run(), 0) << "the hidden window held the loop";
  EXPECT_TRUE(NotificationArea().empty());
  EXPECT_EQ(tray.GetHwnd(), nullptr);
}

TEST_F(TrayViewTest, TheRightClickMenu) {
  TrayView tray(context);
  tray.IconShown = true;
  tray.NotifyIcon(NIM_ADD);
  ASSERT_FALSE(tray.InvokeRequired()) << "the invoker learns the hidden window";
  std::vector<int> ran;
  std::vector<std::wstring> captions;
  auto rightClick = [&](UINT_PTR pick) {
    ASSERT_TRUE(winsim::user::ClickNotifyIcon(tray.GetHwnd(), 0, WM_RBUTTONUP));
    // Runs inside the menu's loop, once the menu is open.
    tray.BeginInvoke([pick, &captions] {
      for (const auto& menu : winsim::user::OpenMenus()) {
        captions.clear();
        for (const auto& item : menu.items)
          captions.push_back(std::to_wstring(item.first) + L" " + item.second);
        winsim::user::ChooseMenuItem(menu.menu, pick);
      }
    });
    Pump(tray.GetHwnd());
  };

  rightClick(1);
  EXPECT_TRUE(ran.empty()) << "no entries, no menu";

  tray.MenuItems = {
      {[&] { ran.push_back(1); }, L"Open"}, {{}, L"Nothing"}, {[&] { ran.push_back(3); }, L"Exit"}};
  localizer->SetLocaleId(1);
  SetSetting("/menus", "\"automation\"");
  rightClick(3);
  EXPECT_EQ(ran, std::vector<int>{3});
  EXPECT_EQ(captions, (std::vector<std::wstring>{L"1 Ouvrir", L"2 Nothing", L"3 Exit"}));
  rightClick(2);
  rightClick(0);
  EXPECT_EQ(ran, std::vector<int>{3}) << "an empty action and a dismissed menu run nothing";

  SetSetting("/menus", "null");
  rightClick(1);
  EXPECT_EQ(ran, std::vector<int>{3}) << "unattended, the menu is dismissed";
  EXPECT_EQ(GetForegroundWindow(), tray.GetHwnd());
}

TEST_F(TrayViewTest, TheShellsAnswers) {
  TrayView tray(context);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = tray.GetHwnd();
  data.uFlags = NIF_TIP;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "no such icon";
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "already there";
  data.cbSize = offsetof(NOTIFYICONDATAW, guidItem);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "an earlier version of the record";
  data.cbSize = 956 + 1;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  data.cbSize = sizeof data;
  winsim::testing::EndOtherProcesses();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data)) << "no desktop shell runs";
}

TEST_F(TrayViewTest, NoCurrentLanguageLeavesTheTextsWithAWarning) {
  auto fresh = std::make_shared<testing::FakeLocalizer>();
  context.localizer = fresh;
  TrayView tray(context);
  EXPECT_EQ(log->Count("no current language"), 1u);
  tray.IconShown = true;
  tray.ToolTip = L"Quorvel installer";
  tray.NotifyIcon(NIM_ADD);
  EXPECT_EQ(NotificationArea().at(0).tip, L"Quorvel installer");
}

}  // namespace
}  // namespace GuiFramework

// The folder browser: its callback's messages, OK by the browser's rule and
// the owner's, answers by the machine's rules and by the automation, and the
// item lists it hands out.
#include <gtest/gtest.h>

#include <winsim/com.h>
#include <winsim/shell.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/recording_window.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

namespace {

using winsim::testing::RecordingWindow;

class BrowseFolderTest : public winsim::testing::MachineTest {};

// What the callback saw, and its rule: OK off for drive E.
struct Seen {
  std::vector<std::wstring> events;
};

// data is the lParam of BROWSEINFOW, here the Seen of the test, which must live until
// SHBrowseForFolderW returns.
int Callback(HWND box, UINT message, LPARAM lParam, LPARAM data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  if (message == BFFM_INITIALIZED) seen->events.push_back(L"init");
  if (message == BFFM_SELCHANGED) {
    WCHAR path[MAX_PATH];
    const BOOL ok = SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
    seen->events.push_back(ok ? path : L"(no path)");
    // BFFM_ENABLEOK takes its state from the last argument, so the 0 turns OK off.
    if (ok && (path[0] == L'E' || path[0] == L'e')) SendMessageW(box, BFFM_ENABLEOK, 1, 0);
  }
  return 0;
}

// Packs the outcome into one string: the path and the display name, or "(cancelled)" and the name
// buffer, whose "unchanged" shows that a cancel left it alone.
std::wstring Browse(Seen& seen, HWND owner = nullptr) {
  WCHAR name[MAX_PATH] = L"unchanged";
  BROWSEINFOW info{
      owner, nullptr, name, nullptr, BIF_RETURNONLYFSDIRS, Callback, reinterpret_cast<LPARAM>(&seen), 0};
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return L"(cancelled) " + std::wstring(name);
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  // The item list belongs to the caller.
  CoTaskMemFree(list);
  return std::wstring(path) + L" " + name;
}

TEST_F(BrowseFolderTest, TheMachineRulesAnswer) {
  struct Case {
    const char* rules;
    const wchar_t* result;
    std::vector<std::wstring> events;
  };
  // A drive root is its own display name. The "Other" rule is passed over because its caption does
  // not match. E:\Music and the relative Apps are selected, as their events show, yet end in a
  // cancel; the null folder, the plain answer and the empty rules cancel with no selection.
  const Case cases[] = {
      {R"([{"folder": "D:\\Apps"}])", L"D:\\Apps Apps", {L"init", L"D:\\Apps"}},
      {R"([{"caption": "Other", "folder": "C:\\"}, {"folder": "D:\\"}])", L"D:\\ D:\\", {L"init", L"D:\\"}},
      {R"([{"folder": null}])", L"(cancelled) unchanged", {L"init"}},
      {R"([{"folder": "E:\\Music"}])", L"(cancelled) unchanged", {L"init", L"E:\\Music"}},
      {R"([{"folder": "Apps"}])", L"(cancelled) unchanged", {L"init", L"Apps"}},
      {R"([{"answer": 1}])", L"(cancelled) unchanged", {L"init"}},
      {"[]", L"(cancelled) unchanged", {L"init"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    SetSetting("/dialogs", c.rules);
    Seen seen;
    EXPECT_EQ(Browse(seen), c.result);
    EXPECT_EQ(seen.events, c.events);
  }
  // The front record is from the first case, so its text is D:\Apps.
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().front().caption, L"Browse For Folder");
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().front().text, L"D:\\Apps");

  SetSetting("/dialogs", R"([{"folder": "D:\\Apps"}, {"answer": 6}])");
  // The folder rule comes first and must be skipped for a message box. No is the default button,
  // so IDYES shows that the second rule answered.
  EXPECT_EQ(MessageBoxW(nullptr, L"Go on?", L"Setup", MB_YESNO | MB_DEFBUTTON2), IDYES)
      << "boxes pass folder rules";
}

TEST_F(BrowseFolderTest, TheAutomationSelectsAndIsRefusedOkWhileItIsOff) {
  SetSetting("/dialogs", R"([{"answer": "automation"}])");
  bool refused = false;
  RecordingWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_USER) return std::nullopt;
    HWND box = nullptr;
    // SHBrowseForFolderW has not returned yet, so the browser is found by #32770, the window class
    // of dialogs.
    for (const auto& w : winsim::ui::Windows())
      if (w.className == L"#32770") box = w.window;
    winsim::ui::SelectFolder(box, L"E:\\");
    try {
      winsim::ui::AnswerBox(box, IDOK);
    } catch (const winsim::ui::AutomationError&) {
      refused = true;
    }
    // The callback never turns OK back on, so the browser must do so itself when the selection
    // leaves drive E; otherwise the next answer would be refused too.
    winsim::ui::SelectFolder(box, L"D:\\Apps\\Quorvel 20");
    winsim::ui::AnswerBox(box, IDOK);
    return 0;
  });
  // Posted and not sent, so that it waits in the queue until the browser's own message loop
  // delivers it, with the box open.
  PostMessageW(window.hwnd(), WM_USER, 0, 0);
  Seen seen;
  EXPECT_EQ(Browse(seen, window.hwnd()), L"D:\\Apps\\Quorvel 20 Quorvel 20");
  EXPECT_TRUE(refused);
  EXPECT_EQ(seen.events, (std::vector<std::wstring>{L"init", L"E:\\", L"D:\\Apps\\Quorvel 20"}));

  // The quit message is already waiting when the browser opens. The browser must cancel and leave
  // it for the caller's loop, which still gets the exit code 3.
  PostQuitMessage(3);
  EXPECT_EQ(Browse(seen), L"(cancelled) unchanged") << "a quit message cancels";
  MSG message{};
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.wParam, 3u);
}

TEST_F(BrowseFolderTest, AnItemListPastTheLongestPathGivesNoPath) {
  const std::wstring deep = L"D:\\" + std::wstring(MAX_PATH - 4, L'a');
  SetSetting("/dialogs", "[{\"folder\": \"D:\\\\" + std::string(MAX_PATH - 4, 'a') + "\"}]");
  Seen seen;
  WCHAR name[MAX_PATH];
  BROWSEINFOW info{
      nullptr, nullptr, name, nullptr, BIF_RETURNONLYFSDIRS, Callback, reinterpret_cast<LPARAM>(&seen), 0};
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  WCHAR path[MAX_PATH] = L"x";
  EXPECT_TRUE(SHGetPathFromIDListW(list, path)) << "259 characters fit";
  EXPECT_EQ(path, deep);
  CoTaskMemFree(list);

  // One character more no longer fits. The browser still returns an item list; it is the
  // conversion to a path that fails, here and in the callback, and it empties the buffer.
  SetSetting("/dialogs", "[{\"folder\": \"D:\\\\" + std::string(MAX_PATH - 3, 'a') + "\"}]");
  list = SHBrowseForFolderW(&info);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(seen.events.back(), L"(no path)");
  CoTaskMemFree(list);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

}  // namespace

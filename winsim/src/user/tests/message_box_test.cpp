#include <winsim/errors.h>
#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

#include <winsim/testing/recording_window.h>

namespace {

using winsim::testing::RecordingWindow;

class MessageBoxTest : public winsim::testing::MachineTest {};

HWND OpenBox() {
  for (const auto& window : winsim::user::ListWindows())
    if (window.className == L"#32770") return window.window;
  return nullptr;
}

TEST_F(MessageBoxTest, AnswersFollowTheMachineRules) {
  struct Case {
    const char* rules;
    UINT type;
    std::vector<int> answers;  // of boxes shown one after the other
    int rule;
  };
  const Case cases[] = {
      {"[]", MB_YESNO | MB_DEFBUTTON2, {IDNO}, -1},
      {"[]", MB_OK | MB_DEFBUTTON3, {IDOK}, -1},
      {R"([{"caption": "Installation error", "answer": 4}])", MB_ABORTRETRYIGNORE, {IDRETRY}, 0},
      {R"([{"caption": "Other", "answer": 4}, {"text": "disk", "answer": [4, 2]}])",
       MB_RETRYCANCEL,
       {IDRETRY, IDCANCEL, IDCANCEL},
       1},
      {R"([{"text": "not in the text", "answer": 7}])", MB_YESNO, {IDYES}, -1},
      {R"([{"answer": 1}])", MB_YESNO, {IDYES}, 0},
      {R"({"answer": 7})", MB_YESNO, {IDYES}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    SetSetting("/dialogs", c.rules);
    std::filesystem::remove(root() / "system" / "message_boxes.jsonl");
    for (int expected : c.answers)
      EXPECT_EQ(MessageBoxW(nullptr, L"The disk is full.", L"Installation error", c.type), expected);
    const auto records = winsim::user::RecordedMessageBoxes();
    ASSERT_EQ(records.size(), c.answers.size());
    EXPECT_EQ(records.back().caption, L"Installation error");
    EXPECT_EQ(records.back().text, L"The disk is full.");
    EXPECT_EQ(records.back().type, c.type);
    EXPECT_EQ(records.back().answer, c.answers.back());
    EXPECT_EQ(records.back().rule, c.rule);
  }
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(MessageBoxTest, TheModalLoopDispatchesMessagesAndTheAutomationAnswers) {
  SetSetting("/dialogs", R"([{"caption": "Ask", "answer": "automation"}])");
  std::optional<winsim::user::MessageBoxInfo> seen;
  bool wrongButtonRefused = false;
  RecordingWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_USER) return std::nullopt;
    const HWND box = OpenBox();
    seen = winsim::user::FindMessageBox(box);
    wrongButtonRefused = !winsim::user::AnswerMessageBox(box, IDOK);
    winsim::user::AnswerMessageBox(box, IDNO);
    return 0;
  });
  PostMessageW(window.hwnd(), WM_USER, 0, 0);
  EXPECT_EQ(MessageBoxW(window.hwnd(), L"Continue?", L"Ask", MB_YESNO | MB_ICONQUESTION), IDNO);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->text, L"Continue?");
  EXPECT_EQ(seen->type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_TRUE(wrongButtonRefused);
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(MessageBoxTest, AQuitMessageEndsTheBoxAndReachesTheOuterLoop) {
  SetSetting("/dialogs", R"([{"answer": "automation"}])");
  PostQuitMessage(4);
  EXPECT_EQ(MessageBoxW(nullptr, L"Waiting", L"Ask", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  MSG message{};
  EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.wParam, 4u);

  EXPECT_EQ(MessageBoxW(nullptr, L"", L"", 0x7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <winsim/errors.h>
#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

#include <winsim/testing/recording_window.h>

namespace {

using winsim::testing::RecordingWindow;

class QueueTest : public winsim::testing::MachineTest {};

// Runs the calling thread's loop until the quit message; answers its exit code
// and the numbers of the messages it got.
std::pair<int, std::vector<UINT>> RunLoop() {
  std::vector<UINT> got;
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    got.push_back(message.message);
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  EXPECT_EQ(message.message, WM_QUIT);
  return {static_cast<int>(message.wParam), got};
}

TEST_F(QueueTest, QuitComesAfterTheMessagesPostedBeforeAndAfterIt) {
  RecordingWindow window;
  RecordingWindow destroyed;
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + 1, 1, 2));
  ASSERT_TRUE(PostMessageW(destroyed.hwnd(), WM_USER + 9, 0, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0));
  ASSERT_TRUE(DestroyWindow(destroyed.hwnd()));

  const auto [exitCode, got] = RunLoop();
  EXPECT_EQ(exitCode, 3);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  const auto seen = window.Messages();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].message, WM_USER + 1u);
  EXPECT_EQ(seen[2].wParam, 1u);
  EXPECT_EQ(seen[2].lParam, 2);
}

TEST_F(QueueTest, PostsAndSendsToWhatIsGoneFail) {
  RecordingWindow window;
  const HWND gone = window.hwnd();
  DestroyWindow(gone);
  DWORD endedThread = 0;
  std::thread([&] {
    endedThread = GetCurrentThreadId();
    MSG message{};
    PostQuitMessage(0);
    GetMessageW(&message, nullptr, 0, 0);
  }).join();

  EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(SendMessageW(gone, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostThreadMessageW(endedThread, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  MSG message{};
  EXPECT_EQ(GetMessageW(&message, gone, 0, 0), -1);
}

TEST_F(QueueTest, SendAcrossThreadsWaitsAndServesMessagesSentToTheWaiter) {
  RecordingWindow mainWindow([](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_USER + 1) return 10 + static_cast<LRESULT>(wParam);
    return std::nullopt;
  });
  std::promise<HWND> workerWindow;
  std::thread worker([&] {
    RecordingWindow window([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == WM_USER + 2) return 100 + SendMessageW(mainWindow.hwnd(), WM_USER + 1, 5, 0);
      if (message == WM_DESTROY) PostQuitMessage(0);
      return std::nullopt;
    });
    workerWindow.set_value(window.hwnd());
    RunLoop();
  });
  const HWND target = workerWindow.get_future().get();
  EXPECT_EQ(SendMessageW(target, WM_USER + 2, 0, 0), 115);
  EXPECT_EQ(mainWindow.MessageNumbers().back(), WM_USER + 1u);
  // The worker's window goes by the default answer to WM_CLOSE on its own thread.
  PostMessageW(target, WM_CLOSE, 0, 0);
  worker.join();
  EXPECT_FALSE(IsWindow(target));
}

TEST_F(QueueTest, RegisteredMessagesAreOneNumberPerNameOnTheMachine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const UINT numbers[] = {RegisterWindowMessageW(L"TaskbarCreated"),
                            RegisterWindowMessageW(L"Shared.Name")};
    ::_exit(::write(fds[1], numbers, sizeof numbers) == sizeof numbers ? 0 : 1);
  }
  UINT childNumbers[2] = {};
  ASSERT_EQ(::read(fds[0], childNumbers, sizeof childNumbers), static_cast<ssize_t>(sizeof childNumbers));
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);

  EXPECT_EQ(childNumbers[0], 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"SHARED.name"), childNumbers[1]);
  const UINT other = RegisterWindowMessageW(L"Common::Invoker<class GuiFramework::HtmlView>::Invokerasync");
  EXPECT_GE(other, 0xC000u);
  EXPECT_NE(other, childNumbers[0]);
  EXPECT_NE(other, childNumbers[1]);
  EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), childNumbers[0]);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The list of names lives in a folder every user of the host may write to: a
// link planted in its place is neither followed nor replaced, so the file it
// points to stays as it was and no number is given out.
TEST_F(QueueTest, ALinkInPlaceOfTheRegisteredNamesIsNotFollowed) {
  winsim::testing::TempDir elsewhere;
  const std::filesystem::path target = elsewhere.path() / "target";
  { std::ofstream(target) << "\"Elsewhere\"\n"; }
  std::filesystem::create_directories(machine().SystemDir());
  std::filesystem::create_symlink(target, machine().SystemDir() / "window_messages");
  EXPECT_EQ(RegisterWindowMessageW(L"Planted.Name"), 0u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\"Elsewhere\"\n");
  EXPECT_TRUE(std::filesystem::is_symlink(machine().SystemDir() / "window_messages"));
}

}  // namespace

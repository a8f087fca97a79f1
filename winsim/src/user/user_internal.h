// State of the user area shared by its sources: the process's windows and the
// message queues of its threads.
//
// Lock order: the table's lock is never held while a queue's lock is taken,
// and no lock is held while a window procedure runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winsim/user.h>

namespace winsim::user {

struct Window {
  HWND handle = nullptr;
  DWORD threadId = 0;
  std::wstring className;
  std::wstring title;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // the parent of a child window, the owner of a top-level one
  RECT rect{};            // relative to the parent's client area for a child window
  LONG_PTR style = 0;
  LONG_PTR exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::vector<unsigned char> extraBytes;
  HICON smallIcon = nullptr;  // WM_SETICON
  HICON bigIcon = nullptr;
  bool destroying = false;
  // Later-raised windows stand above earlier ones (among top-level windows
  // of the same topmost band); set when created, shown on top or activated.
  std::uint64_t raised = 0;
};

class ThreadQueue;

// A message sent from another thread, answered by the window's thread.
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<ThreadQueue> sender;
  std::function<void()> work;  // run in place of a window procedure when set
  bool ran = false;            // the work ran (set before the answer)
  LRESULT result = 0;
  bool done = false;  // under the sender's lock
};

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId) : threadId_(threadId) {}
  DWORD ThreadId() const { return threadId_; }

  // False when the thread has ended.
  bool Post(const MSG& message);
  bool Send(const std::shared_ptr<SentMessage>& message);
  void Quit(int exitCode);
  // Drops the posted messages of a destroyed window.
  void Purge(HWND window);
  // The thread ends: no more messages; senders waiting on it get 0.
  void End();

  // The owner thread's waits, serving messages sent to it meanwhile.
  // Next posted message within the filter, or WM_QUIT once none is left.
  MSG Next(HWND window, UINT filterMin, UINT filterMax);
  // Until `message` (sent by this thread) is answered.
  void AwaitAnswer(const SentMessage& message);

  // Marks a message sent to this thread answered and wakes its sender.
  void Answer(SentMessage& message, LRESULT result);

 private:
  // Runs one message sent to this thread; the lock is released meanwhile.
  bool ServeOne(std::unique_lock<std::mutex>& lock);

  const DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool ended_ = false;
};

// Marks the process input idle, once (WaitForInputIdle).
void AnnounceInputIdle();

// The calling thread's queue, made on first use and ended with the thread.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId);

std::shared_ptr<Window> FindWindowObject(HWND window);
// The lock of the window table, and a look-up for its holder: a window's
// fields change only under it.
std::mutex& TableMutex();
std::shared_ptr<Window> FindWindowLocked(HWND window);
// Registers a new window of the calling thread and answers it.
std::shared_ptr<Window> AddWindow(Window&& window);
// Puts the window above the others of its band. The table's lock is held.
void RaiseLocked(Window& window);
// The window's rectangle on the screen and whether it and its parents are
// shown. The table's lock is held.
RECT ScreenRectLocked(const Window& window);
bool VisibleLocked(const Window& window);
void RemoveWindow(HWND window);
std::vector<HWND> ChildrenOf(HWND window);
std::vector<std::shared_ptr<Window>> AllWindows();
// The handle of the window that stands for the screen.
HWND DesktopHandle();
// The handle that stands for the desktop shell's taskbar.
HWND TaskbarHandle();
// Whether the desktop shell runs (its process is in the machine's list).
bool ShellRunning();
// Sends WM_PARENTNOTIFY about `child` (WM_CREATE or WM_DESTROY) to its parent
// and the parent's ancestors while they are child windows.
void NotifyParents(HWND child, UINT event);

// The default dialog class, shared by message boxes and dialog boxes, with
// the dialog's extra bytes (message result, procedure, user value).
inline constexpr wchar_t kDialogClass[] = L"#32770";
inline constexpr int kDialogWindowExtra = 3 * sizeof(LONG_PTR);
void RegisterDialogClass();

// Calls the window procedure on the calling thread (0 when the window is gone).
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace winsim::user

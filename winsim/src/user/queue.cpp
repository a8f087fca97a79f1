// The message queue of a thread: posted messages in order, messages sent by
// other threads served before them, and the quit flag that is seen only once
// no posted message is left.
#include <unistd.h>

#include <chrono>
#include <map>

#include <winsim/errors.h>

#include "user_internal.h"

namespace winsim::user {
namespace {

bool InFilter(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
  if (window && message.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return message.message >= filterMin && message.message <= filterMax;
}

struct Queues {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
};

Queues& AllQueues() {
  static Queues* queues = new Queues;  // outlives the threads' ends at exit
  return *queues;
}

// Ends the thread's queue and forgets its windows when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    {
      std::lock_guard lock(AllQueues().mutex);
      AllQueues().byThread.erase(queue->ThreadId());
    }
    for (const auto& window : AllWindows())
      if (window->threadId == queue->ThreadId()) RemoveWindow(window->handle);
    queue->End();
  }
};

}  // namespace

bool ThreadQueue::Post(const MSG& message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    posted_.push_back(message);
  }
  wake_.notify_all();
  return true;
}

bool ThreadQueue::Send(const std::shared_ptr<SentMessage>& message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    sent_.push_back(message);
  }
  wake_.notify_all();
  return true;
}

void ThreadQueue::Quit(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quitCode_ = exitCode;
  }
  wake_.notify_all();
}

void ThreadQueue::Purge(HWND window) {
  std::lock_guard lock(mutex_);
  std::erase_if(posted_, [window](const MSG& message) { return message.hwnd == window; });
}

void ThreadQueue::End() {
  std::deque<std::shared_ptr<SentMessage>> unanswered;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    posted_.clear();
    unanswered.swap(sent_);
  }
  for (const auto& message : unanswered) message->sender->Answer(*message, 0);
}

void ThreadQueue::Answer(SentMessage& message, LRESULT result) {
  {
    std::lock_guard lock(mutex_);
    message.result = result;
    message.done = true;
  }
  wake_.notify_all();
}

bool ThreadQueue::ServeOne(std::unique_lock<std::mutex>& lock) {
  if (sent_.empty()) return false;
  const auto message = sent_.front();
  sent_.pop_front();
  lock.unlock();
  LRESULT result = 0;
  if (message->work) {
    message->work();
    message->ran = true;
  } else {
    const auto window = FindWindowObject(message->window);
    if (window && window->threadId == threadId_)
      result = CallProcedure(message->window, message->message, message->wParam, message->lParam);
  }
  message->sender->Answer(*message, result);
  lock.lock();
  return true;
}

MSG ThreadQueue::Next(HWND window, UINT filterMin, UINT filterMax) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (ServeOne(lock)) continue;
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      if (!InFilter(*it, window, filterMin, filterMax)) continue;
      const MSG message = *it;
      posted_.erase(it);
      return message;
    }
    if (quit_ && InFilter(MSG{nullptr, WM_QUIT, 0, 0, 0, {}}, nullptr, filterMin, filterMax)) {
      quit_ = false;
      return MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, 0, {}};
    }
    wake_.wait(lock);
  }
}

void ThreadQueue::AwaitAnswer(const SentMessage& message) {
  std::unique_lock lock(mutex_);
  while (!message.done) {
    if (ServeOne(lock)) continue;
    wake_.wait(lock);
  }
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  thread_local QueueHolder holder;
  if (!holder.queue) {
    holder.queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    std::lock_guard lock(AllQueues().mutex);
    AllQueues().byThread[holder.queue->ThreadId()] = holder.queue;
  }
  return holder.queue;
}

void EnsureMessageQueue() {
  CurrentQueue();
}

bool RunOnThread(DWORD threadId, const std::function<void()>& work) {
  if (threadId == ::GetCurrentThreadId()) {
    work();
    return true;
  }
  const auto queue = QueueOf(threadId);
  if (!queue) return false;
  auto sent = std::make_shared<SentMessage>();
  sent->work = work;
  sent->sender = CurrentQueue();
  if (!queue->Send(sent)) return false;
  sent->sender->AwaitAnswer(*sent);
  return sent->ran;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId) {
  std::lock_guard lock(AllQueues().mutex);
  const auto it = AllQueues().byThread.find(threadId);
  return it == AllQueues().byThread.end() ? nullptr : it->second;
}

}  // namespace winsim::user

namespace {

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return MSG{window,
             message,
             wParam,
             lParam,
             static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
             {}};
}

}  // namespace

using winsim::user::CurrentQueue;
using winsim::user::FindWindowObject;
using winsim::user::QueueOf;

DWORD GetCurrentThreadId() {
  return static_cast<DWORD>(::gettid());
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (window && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  winsim::user::AnnounceInputIdle();
  *message = CurrentQueue()->Next(window, filterMin, filterMax);
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  const auto window = FindWindowObject(message->hwnd);
  if (!window || window->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return winsim::user::CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return CurrentQueue()->Post(MakeMessage(nullptr, message, wParam, lParam));
  const auto target = FindWindowObject(window);
  const auto queue = target ? QueueOf(target->threadId) : nullptr;
  if (!queue || !queue->Post(MakeMessage(window, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto queue = QueueOf(threadId);
  if (!queue || !queue->Post(MakeMessage(nullptr, message, wParam, lParam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  CurrentQueue()->Quit(exitCode);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto target = FindWindowObject(window);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (target->threadId == GetCurrentThreadId())
    return winsim::user::CallProcedure(window, message, wParam, lParam);
  const auto queue = QueueOf(target->threadId);
  auto sent = std::make_shared<winsim::user::SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = CurrentQueue();
  if (!queue || !queue->Send(sent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  sent->sender->AwaitAnswer(*sent);
  return sent->result;
}

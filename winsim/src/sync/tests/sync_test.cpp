#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>
#include <thread>

#include <winsim/errors.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

namespace {

class SyncTest : public winsim::testing::MachineTest {};

// A forked process of the same machine that runs `body` and then waits to be
// killed; the parent continues once the body has run.
class Holder {
 public:
  explicit Holder(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      body();
      const char ready = 1;
      if (::write(fds[1], &ready, 1) != 1) ::_exit(3);
      while (true) ::pause();
    }
    ::close(fds[1]);
    char ready = 0;
    if (::read(fds[0], &ready, 1) != 1) throw std::runtime_error("holder did not start");
    ::close(fds[0]);
  }
  ~Holder() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

int RunInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SyncTest, NamedMutexIsSharedAndAbandonedWhenItsHolderIsKilled) {
  Holder holder([] { CreateMutexW(nullptr, TRUE, L"Installer Mutex"); });

  HANDLE mine = CreateMutexW(nullptr, TRUE, L"Installer Mutex");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mine, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseMutex(mine));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  holder.Kill();
  EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_TRUE(CloseHandle(mine));

  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Installer Mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SyncTest, NameDisappearsWithItsLastHolder) {
  {
    Holder holder([] { CreateMutexW(nullptr, FALSE, L"Update Mutex"); });
    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Update Mutex");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"update mutex"), nullptr) << "names are case-sensitive";
    CloseHandle(opened);
  }
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Update Mutex"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE fresh = CreateMutexW(nullptr, TRUE, L"Update Mutex");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(RunInChild([] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Update Mutex") ? 0 : 1; }), 0);
  CloseHandle(fresh);
  EXPECT_EQ(RunInChild([] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"Update Mutex") ? 0 : 1; }), 1);
}

TEST_F(SyncTest, MutexBelongsToAThread) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner acquires again";
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 10), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  }).join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));

  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED) << "its owner thread ended";
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(SyncTest, AutoResetEventReleasesOneWaiterManualResetAll) {
  for (const BOOL manual : {FALSE, TRUE}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
    std::atomic<int> woken = 0;
    std::counting_semaphore<2> wakes(0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
      waiters.emplace_back([&] {
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
        wakes.release();
      });
    EXPECT_TRUE(SetEvent(event));
    wakes.acquire();
    if (manual) {
      wakes.acquire();
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    } else {
      // However late the second waiter comes, the one setting is spent.
      const bool both = wakes.try_acquire_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(both) << "one setting released both waiters";
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
      if (!both) {
        EXPECT_EQ(woken, 1);
        EXPECT_TRUE(SetEvent(event));
        wakes.acquire();
      }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
  }
}

TEST_F(SyncTest, NamedEventWakesAnotherProcess) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Local\\Shutdown");
  ASSERT_NE(event, nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    HANDLE mine = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"Local\\Shutdown");
    ::_exit(mine && WaitForSingleObject(mine, 10000) == WAIT_OBJECT_0 ? 0 : 1);
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(event);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\Shutdown"), nullptr) << "the name belongs to an event";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(SyncTest, WaitForMultipleObjects) {
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  const DWORD start = GetTickCount();
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 40), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - start, 40u);

  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(events[0]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();

  HANDLE withBad[2] = {events[0], reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE h : events) CloseHandle(h);
}

}  // namespace

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <winsim/crash.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/minidump_yaml.h>
#include <winsim/text.h>

namespace {

// Threads that wait until the object goes.
class WaitingThreads {
 public:
  explicit WaitingThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        std::unique_lock lock(mutex_);
        ids_.insert(static_cast<unsigned>(::gettid()));
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, count] { return ids_.size() == static_cast<std::size_t>(count); });
  }
  ~WaitingThreads() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  std::set<unsigned> Ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<unsigned> ids_;
  bool done_ = false;
  std::vector<std::thread> threads_;
};

class MinidumpTest : public winsim::testing::MachineTest {
 protected:
  // Writes the dump of this process to C:\dump.dmp with an access violation
  // on this thread; the call's result.
  BOOL WriteDump(MINIDUMP_TYPE type, CONTEXT& context, const wchar_t* path = L"C:\\dump.dmp") {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    EXCEPTION_POINTERS pointers{&record, &context};
    MINIDUMP_EXCEPTION_INFORMATION info{static_cast<DWORD>(::gettid()), &pointers, FALSE};
    const BOOL written =
        MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr, nullptr);
    CloseHandle(file);
    return written;
  }

  winsim::testing::MinidumpYaml Read() const { return winsim::testing::ReadMinidump(Host(L"C:\\dump.dmp")); }
};

TEST_F(MinidumpTest, OutsideReadersFindEveryThreadTheExceptionAndTheModules) {
  WaitingThreads others(2);
  CONTEXT context{};
  ASSERT_TRUE(WriteDump(MiniDumpWithIndirectlyReferencedMemory | MiniDumpScanMemory, context));
  const auto dump = Read();

  EXPECT_EQ(dump.architecture, "AMD64");
  EXPECT_EQ(dump.platform, "Linux");
  for (unsigned id : others.Ids()) EXPECT_TRUE(dump.FindThread(id)) << id;
  const auto self = static_cast<std::uint32_t>(::gettid());
  ASSERT_TRUE(dump.FindThread(self));
  ASSERT_TRUE(dump.exception);
  EXPECT_EQ(dump.exception->threadId, self);
  EXPECT_EQ(dump.exception->code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(dump.exception->address, context.Rip);
  EXPECT_EQ(winsim::testing::ContextValue(dump.exception->context, 0x98), context.Rsp);

  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  const auto* module = dump.FindModule(winsim::ToUtf8(machine().WindowsPath(program)));
  ASSERT_TRUE(module);
  const std::string buildId = winsim::testing::ReadelfBuildId(program);
  ASSERT_FALSE(buildId.empty());
  EXPECT_EQ(module->codeView, "4c457042" + buildId);
}

TEST_F(MinidumpTest, TheExceptionThreadsStackCoversItsStackPointer) {
  CONTEXT context{};
  ASSERT_TRUE(WriteDump(MiniDumpNormal, context));
  const auto dump = Read();
  const auto* thread = dump.FindThread(static_cast<std::uint32_t>(::gettid()));
  ASSERT_TRUE(thread);
  EXPECT_LE(thread->stackStart, context.Rsp);
  EXPECT_GT(thread->stackStart + thread->stackSize, context.Rsp);
  EXPECT_EQ(winsim::testing::ContextValue(thread->context, 0xF8), context.Rip);
}

TEST_F(MinidumpTest, IndirectMemoryIsAddedOnlyWhenAskedFor) {
  CONTEXT context{};
  ASSERT_TRUE(WriteDump(MiniDumpNormal, context));
  const auto plain = winsim::hostfile::Read(Host(L"C:\\dump.dmp"), 64u << 20);
  ASSERT_TRUE(WriteDump(MiniDumpWithIndirectlyReferencedMemory, context));
  const auto indirect = winsim::hostfile::Read(Host(L"C:\\dump.dmp"), 64u << 20);
  ASSERT_TRUE(plain && indirect);
  EXPECT_EQ(plain->substr(0, 4), "MDMP");
  EXPECT_GT(indirect->size(), plain->size() + 1024);
  EXPECT_LT(indirect->size(), plain->size() + (9u << 20));
  // Neither carries the environment the process was started with (its longest variable stands for it).
  std::ifstream variables("/proc/self/environ", std::ios::binary);
  const std::string environment{std::istreambuf_iterator<char>(variables), std::istreambuf_iterator<char>()};
  std::string longest;
  for (std::size_t at = 0, end = 0; at < environment.size(); at = end + 1) {
    end = std::min(environment.find('\0', at), environment.size());
    if (end - at > longest.size()) longest = environment.substr(at, end - at);
  }
  ASSERT_GT(longest.size(), 16u);
  EXPECT_EQ(plain->find(longest), std::string::npos);
  EXPECT_EQ(indirect->find(longest), std::string::npos);
}

// Text that names a file of the machine by its host path, on this thread's
// stack and in memory the stack points to, is blanked in the dump.
TEST_F(MinidumpTest, TheMachineFoldersHostPathIsInNoDump) {
  const std::string folder = root().string();
  const std::string onHeap = Host(L"C:\\Users\\User\\Downloads\\setup.exe").string();
  const std::wstring wideOnHeap = winsim::FromUtf8(onHeap);
  char onStack[512] = {};
  onHeap.copy(onStack, sizeof onStack - 1);
  CONTEXT context{};
  ASSERT_TRUE(WriteDump(MiniDumpWithIndirectlyReferencedMemory, context));
  const auto dump = winsim::hostfile::Read(Host(L"C:\\dump.dmp"), 64u << 20);
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->find(folder), std::string::npos);
  const std::wstring wideFolder = winsim::FromUtf8(folder);
  EXPECT_EQ(dump->find(std::string(reinterpret_cast<const char*>(wideFolder.data()),
                                   wideFolder.size() * sizeof(wchar_t))),
            std::string::npos);
  EXPECT_EQ(dump->find(winsim::ToUtf16Le(wideFolder)), std::string::npos);
  EXPECT_EQ(std::string(onStack), onHeap) << "held until the dump was written";
  EXPECT_FALSE(wideOnHeap.empty());
}

TEST_F(MinidumpTest, RefusesWhatItCannotWrite) {
  EXPECT_FALSE(
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE file = CreateFileW(L"C:\\dump.dmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_FALSE(
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId() + 1, file, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);
}

TEST_F(MinidumpTest, AFullDriveFailsTheDump) {
  SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                            {"letter":"D","folder":"drive_d","type":"fixed","capacity":4096}])");
  std::filesystem::create_directories(root() / "drive_d");
  CONTEXT context{};
  EXPECT_FALSE(WriteDump(MiniDumpWithIndirectlyReferencedMemory, context, L"D:\\dump.dmp"));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST_F(MinidumpTest, DebugOutputGoesToTheMachinesLog) {
  OutputDebugStringW(L"writing minidump\r\n");
  OutputDebugStringW(L"zweite Zeile");
  EXPECT_EQ(
      winsim::hostfile::Read(root() / "system" / "debug-output.log"),
      std::to_string(::getpid()) + " writing minidump\r\n" + std::to_string(::getpid()) + " zweite Zeile\n");
}

}  // namespace

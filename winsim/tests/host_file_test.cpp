#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>

namespace {

namespace fs = std::filesystem;
using winsim::testing::HostileFile;

constexpr std::uint64_t kLimit = 4u << 20;
constexpr char kDigits[] = "0123456789abcdef";

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostileRead : public ::testing::TestWithParam<HostileFile> {};

// Files of the machine's own stores are taken only when they are regular
// files within the limit; what they hold is the reader's business.
TEST_P(HostileRead, TakesRegularFilesWithinTheLimitOnly) {
  if (GetParam() == HostileFile::SwappedFolder)
    GTEST_SKIP() << "a host path of no machine: nothing opens its folder, so no swap can come between";
  const winsim::testing::TempDir dir;
  const fs::path file = dir.path() / "store" / "state.json";
  winsim::testing::MakeHostileFile(GetParam(), file, kLimit);
  const auto bytes = winsim::hostfile::Read(file, kLimit);
  switch (GetParam()) {
    case HostileFile::DeepNesting:
    case HostileFile::ManyMembers:
    case HostileFile::InvalidUtf8:
    case HostileFile::Empty:
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), fs::file_size(file));
      break;
    default:
      EXPECT_FALSE(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileRead, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostileAppend : public ::testing::TestWithParam<HostileFile> {};

// A line goes into a regular file of one name only, and whole; nothing else
// in its place is written through or waited on.
TEST_P(HostileAppend, AppendsToRegularFilesOnly) {
  if (GetParam() == HostileFile::SwappedFolder)
    GTEST_SKIP() << "a host path of no machine: nothing opens its folder, so no swap can come between";
  const winsim::testing::TempDir dir;
  const fs::path file = dir.path() / "store" / "record.log";
  winsim::testing::MakeHostileFile(GetParam(), file, kLimit);
  const fs::path outside = winsim::testing::HostileOutsideFile(GetParam(), file);
  const std::string outsideBefore = outside.empty() ? std::string() : Contents(outside);
  const bool appended = winsim::hostfile::AppendLine(file, "one line\n");
  switch (GetParam()) {
    case HostileFile::DeepNesting:
    case HostileFile::OverLimit:
    case HostileFile::Sparse:
    case HostileFile::ManyMembers:
    case HostileFile::InvalidUtf8:
    case HostileFile::Empty: {
      const auto size = fs::file_size(file);
      ASSERT_TRUE(appended);
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(size - 9));
      std::string tail(9, '\0');
      in.read(tail.data(), 9);
      EXPECT_EQ(tail, "one line\n");
      break;
    }
    default:
      EXPECT_FALSE(appended);
  }
  if (!outside.empty()) {
    EXPECT_EQ(Contents(outside), outsideBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileAppend, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

// A lock file lies in a folder others may write: a dangling link planted in
// its place must not make the lock's file where the link points.
TEST(HostFileLock, ALinkInTheLocksPlaceIsRefused) {
  const winsim::testing::TempDir dir;
  const fs::path target = dir.path() / "made-elsewhere";
  fs::create_symlink(target, dir.path() / "state.lock");
  EXPECT_THROW(winsim::hostfile::ExclusiveLock(dir.path() / "state.lock"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(target));
}

TEST(HostFileAppend, MakesAMissingFileWithItsPermissions) {
  const winsim::testing::TempDir dir;
  const fs::path file = dir.path() / "record.log";
  ASSERT_TRUE(winsim::hostfile::AppendLine(file, "first\n", fs::perms::owner_read | fs::perms::owner_write));
  ASSERT_TRUE(winsim::hostfile::AppendLine(file, "second\n"));
  EXPECT_EQ(Contents(file), "first\nsecond\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HostFileRead, TakesAFileOfExactlyTheLimit) {
  const winsim::testing::TempDir dir;
  winsim::hostfile::WriteAtomic(dir.path() / "f", std::string(100, 'x'));
  EXPECT_EQ(winsim::hostfile::Read(dir.path() / "f", 100).value_or("").size(), 100u);
  EXPECT_FALSE(winsim::hostfile::Read(dir.path() / "f", 99));
  EXPECT_FALSE(winsim::hostfile::Read(dir.path() / "missing", 99));
}

// A file replaced by a writer while a reader has it open is still read whole:
// the reader keeps the version it opened.
TEST(HostFileRead, TakesAFileReplacedWhileItIsRead) {
  const winsim::testing::TempDir dir;
  const fs::path file = dir.path() / "machine.json";
  const std::string versions[] = {std::string(4096, 'a'), std::string(4096, 'b')};
  winsim::hostfile::WriteAtomic(file, versions[0]);
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 1; i <= 300; ++i) winsim::hostfile::WriteAtomic(file, versions[i % 2]);
    writing = false;
  });
  int reads = 0, unread = 0;
  while (writing) {
    const auto text = winsim::hostfile::Read(file);
    ++reads;
    if (!text || (*text != versions[0] && *text != versions[1])) ++unread;
  }
  writer.join();
  EXPECT_EQ(unread, 0) << "of " << reads << " reads";
}

// A crash routine reads the machine's files in a signal handler, on a signal stack of a few pages. A suite
// of its own, which starts no thread: the thread checker reports every allocation in a handler, and the
// read allocates its text.
TEST(HostFileReadInAHandler, FitsOnASmallSignalStack) {
  const winsim::testing::TempDir dir;
  static fs::path file;
  file = dir.path() / "f";
  winsim::hostfile::WriteAtomic(file, std::string(100'000, 'x'));
  EXPECT_EXIT(
      {
        constexpr std::size_t kGuard = 1 << 20;
        constexpr std::size_t kStack = 32 * 1024;
        char* memory = static_cast<char*>(
            ::mmap(nullptr, kGuard + kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(memory, kGuard, PROT_NONE);  // below the stack: even a large frame past its end faults
        stack_t stack{};
        stack.ss_sp = memory + kGuard;
        stack.ss_size = kStack;
        ::sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_handler = [](int) {
          std::_Exit(winsim::hostfile::Read(file).value_or("").size() == 100'000 ? 0 : 1);
        };
        action.sa_flags = SA_ONSTACK;
        ::sigaction(SIGUSR1, &action, nullptr);
        ::raise(SIGUSR1);
      },
      ::testing::ExitedWithCode(0), "");
}

class HostFileWrite : public ::testing::Test {
 protected:
  void TearDown() override { winsim::hostfile::SetTemporaryNameForTesting({}); }
  winsim::testing::TempDir dir_;
  fs::path target_ = dir_.path() / "settings.json";
};

TEST_F(HostFileWrite, ReplacesTheTargetAndLeavesNoTemporary) {
  winsim::hostfile::WriteAtomic(target_, "old");
  winsim::hostfile::WriteAtomic(target_, "new", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(winsim::hostfile::Read(target_), "new");
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(Entries(dir_.path()), ::testing::ElementsAre("settings.json"));
  winsim::hostfile::WriteAtomic(target_, "again");
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// A link planted at the temporary's name is removed or refused, never written through.
TEST_F(HostFileWrite, NeverWritesThroughALinkAtTheTemporaryName) {
  const fs::path victim = dir_.path() / "victim";
  winsim::hostfile::WriteAtomic(victim, "intact");
  winsim::hostfile::WriteAtomic(target_, "old");
  winsim::hostfile::SetTemporaryNameForTesting(kDigits);
  const fs::path planted = dir_.path() / (std::string("settings.json.tmp.") + kDigits);
  fs::create_symlink(victim, planted);
  winsim::hostfile::WriteAtomic(target_, "new");
  EXPECT_EQ(winsim::hostfile::Read(victim), "intact");
  EXPECT_EQ(winsim::hostfile::Read(target_), "new");

  // Planted again where the sweep cannot remove it: a folder of that name.
  fs::create_directory(planted);
  EXPECT_THROW(winsim::hostfile::WriteAtomic(target_, "newer"), fs::filesystem_error);
  EXPECT_EQ(winsim::hostfile::Read(target_), "new");
  EXPECT_EQ(winsim::hostfile::Read(victim), "intact");
}

// A writer killed while it held its temporary leaves debris; the next write of
// the same target removes it, but never the temporary of a writer still alive.
TEST_F(HostFileWrite, RemovesTheDebrisOfKilledWritersOnly) {
  const std::string live = "settings.json.tmp.1111111111111111";
  const std::string other = "other.json.tmp.2222222222222222";
  winsim::hostfile::WriteAtomic(dir_.path() / other, "not ours");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open((dir_.path() / live).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char signal;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);

  winsim::hostfile::WriteAtomic(target_, "one");
  EXPECT_THAT(Entries(dir_.path()), ::testing::ElementsAre(other, "settings.json", live));

  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  winsim::hostfile::WriteAtomic(target_, "two");
  EXPECT_THAT(Entries(dir_.path()), ::testing::ElementsAre(other, "settings.json"));
  EXPECT_EQ(winsim::hostfile::Read(target_), "two");
}

}  // namespace

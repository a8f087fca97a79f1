#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "log/testing/LogCapture.h"
#include "storage/FileSystemStorage.h"

namespace {

class FileSystemStorageTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WriteFile(L"C:\\ui-dev\\ui\\main.htm", "<html/>");
    WriteFile(L"C:\\ui-dev\\l10n\\en.mo", "catalogue");
    WriteFile(L"C:\\ui-dev\\ui\\empty.htm", "");
    WriteFile(L"C:\\secret.txt", "secret");
    storage_.SetBaseDir(L"C:\\ui-dev");
  }

  static std::string Bytes(const std::shared_ptr<GuiFramework::IStorageItem>& item) {
    if (!item || !item->GetData()) return {};
    return std::string(static_cast<const char*>(item->GetData()), item->GetSize());
  }

  GuiFramework::FileSystemStorage storage_;
};

// Another process of the machine that keeps a file open while it lives.
class Holder {
 public:
  Holder(const wchar_t* path, DWORD access, DWORD share) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const HANDLE file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
      const char opened = file != INVALID_HANDLE_VALUE ? 1 : 0;
      if (::write(fds[1], &opened, 1) != 1) ::_exit(3);
      while (true) ::pause();
    }
    ::close(fds[1]);
    char opened = 0;
    if (::read(fds[0], &opened, 1) != 1 || !opened)
      throw std::runtime_error("holder could not open the file");
    ::close(fds[0]);
  }
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(FileSystemStorageTest, ReadsFilesBelowTheBaseFolderOnly) {
  struct Case {
    const wchar_t* path;
    const char* bytes;
  };
  const Case cases[] = {
      {L"ui/main.htm", "<html/>"},  {L"l10n\\en.mo", "catalogue"}, {L"ui/../ui/main.htm", "<html/>"},
      {L"ui/missing.htm", ""},      {L"ui/empty.htm", ""},         {L"", ""},
      {L"C:\\secret.txt", ""},      {L"\\secret.txt", ""},         {L"..\\secret.txt", ""},
      {L"ui/../../secret.txt", ""},
  };
  for (const Case& c : cases) {
    LogCapture log(Log::Level::Trace);
    const auto item = storage_.Load(c.path);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Bytes(item), c.bytes) << winsim::ToUtf8(c.path);
    EXPECT_EQ(log.Count("error while map file = "), *c.bytes ? 0u : 1u) << winsim::ToUtf8(c.path);
  }
}

class HostileItem : public FileSystemStorageTest,
                    public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// A page or catalogue is mapped only when it is a regular file within the
// limit; anything else in its place gives no bytes, at once, and one line.
TEST_P(HostileItem, OnlyRegularFilesWithinTheLimitAreMapped) {
  using winsim::testing::HostileFile;
  winsim::testing::MakeHostileFile(GetParam(), Host(L"C:\\ui-dev\\l10n\\xx.mo"), 16u << 20, "catalogue");
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(L"C:\\ui-dev\\l10n\\xx.mo"));
  LogCapture log;
  const auto item = storage_.Load(L"l10n\\xx.mo");
  ASSERT_NE(item, nullptr);
  switch (GetParam()) {
    case HostileFile::DeepNesting:
    case HostileFile::ManyMembers:
    case HostileFile::InvalidUtf8:
      EXPECT_EQ(Bytes(item).size(), std::filesystem::file_size(Host(L"C:\\ui-dev\\l10n\\xx.mo")));
      EXPECT_EQ(log.Count("error while map file = "), 0u);
      break;
    default:
      EXPECT_EQ(Bytes(item), "");
      EXPECT_EQ(log.Count("error while map file = "), 1u) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileItem, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

TEST_F(FileSystemStorageTest, ItemsOutliveTheStorageAndHoldTheirFileOpen) {
  std::shared_ptr<GuiFramework::IStorageItem> item;
  {
    GuiFramework::FileSystemStorage storage;
    storage.SetBaseDir(L"C:\\ui-dev\\");
    item = storage.Load(L"ui/main.htm");
  }
  EXPECT_EQ(Bytes(item), "<html/>");
  const HANDLE exclusive =
      CreateFileW(L"C:\\ui-dev\\ui\\main.htm", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// A mapped item keeps the size it was mapped with: the file may grow, but no
// opener truncates it under the view while the item lives.
TEST_F(FileSystemStorageTest, AMappedFileKeepsItsSizeAndCannotBeTruncated) {
  auto item = storage_.Load(L"ui/main.htm");
  const HANDLE appender = CreateFileW(L"C:\\ui-dev\\ui\\main.htm", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(appender, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFilePointerEx(appender, LARGE_INTEGER{}, nullptr, FILE_END));
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(appender, "<p/>", 4, &written, nullptr));
  CloseHandle(appender);
  EXPECT_EQ(Bytes(item), "<html/>");

  for (const DWORD disposition : {TRUNCATE_EXISTING, CREATE_ALWAYS}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(L"C:\\ui-dev\\ui\\main.htm", GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                          0, nullptr),
              INVALID_HANDLE_VALUE)
        << disposition;
    EXPECT_EQ(GetLastError(), ERROR_USER_MAPPED_FILE) << disposition;
  }
  EXPECT_EQ(Bytes(item), "<html/>");
  EXPECT_EQ(Bytes(storage_.Load(L"ui/main.htm")), "<html/><p/>");

  item.reset();
  const HANDLE truncated = CreateFileW(L"C:\\ui-dev\\ui\\main.htm", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       TRUNCATE_EXISTING, 0, nullptr);
  EXPECT_NE(truncated, INVALID_HANDLE_VALUE) << "the last view is gone";
  CloseHandle(truncated);
}

TEST_F(FileSystemStorageTest, FilesHeldByAnotherProcessAreRetriedWhileNotShared) {
  {
    Holder writer(L"C:\\ui-dev\\ui\\main.htm", GENERIC_WRITE, FILE_SHARE_READ);
    EXPECT_EQ(Bytes(storage_.Load(L"ui/main.htm")), "<html/>");
  }
  Holder exclusive(L"C:\\ui-dev\\ui\\main.htm", GENERIC_READ, 0);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Bytes(storage_.Load(L"ui/main.htm")), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(750));
  EXPECT_EQ(log.Count("error while map file = "), 1u);
}

}  // namespace

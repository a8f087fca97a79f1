#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/process.h>
#include <winsim/security.h>
#include <winsim/testing/drives.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include <nlohmann/json.hpp>

#include "log/Log.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kInstallationLogs[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";

class LoggerTest : public winsim::testing::MachineTest {
 protected:
  void TearDown() override {
    Log::GetLogger().reset();
    MachineTest::TearDown();
  }

  void Start(Log::Level::Enum level, std::uint32_t sizeLimit = 20u << 20) {
    Log::GetLogger() = std::make_shared<Log::Logger>(kInstallationLogs, level, sizeLimit, 50);
  }

  // The log files of the folder, oldest name first.
  std::set<fs::path> Files() const {
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Host(kInstallationLogs))) files.insert(entry.path());
    return files;
  }

  // The whole text of the run's single log file.
  std::string OnlyFileText() const {
    const auto files = Files();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : *winsim::hostfile::Read(*files.begin());
  }
};

int g_evaluations = 0;
int Evaluate() {
  ++g_evaluations;
  return 1;
}

TEST_F(LoggerTest, LineLayout) {
  Start(Log::Level::Info);
  std::string naive = " na\xC3\xAFve";  // handed over as a non-const char*
  LOG_UTIL(Info) << L"Path C:\\\u041F\u0430\u043F\u043A\u0430 " << 42 << " caf\xC3\xA9" << naive.data();
  LOG_NETW(Warning) << "first\nsecond";
  [] { LOG_ANAL(Error) << L"inside"; }();
  LOG_WRITE(L"inst", static_cast<Log::Level::Enum>(7)) << L"odd level";
  Log::GetLogger().reset();

  const std::string text = OnlyFileText();
  const std::string head = R"(\[(.)\]\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[0x[0-9a-f]{8}\])";
  const std::regex line1(head + R"(\[util\]\[LoggerTest\.cpp:\d+\]\[TestBody\]: Path C:\\)"
                                "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 42 caf\xC3\xA9 na\xC3\xAFve\r\n");
  const std::regex line2(head + R"(\[netw\]\[LoggerTest\.cpp:\d+\]\[TestBody\]: first\r\nsecond\r\n)");
  const std::regex line3(head + R"(\[anal\]\[LoggerTest\.cpp:\d+\]\[operator \(\)\]: inside\r\n)");
  const std::regex line4(R"(\[7\].*\[inst\].*: odd level\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, line1)) << text;
  EXPECT_EQ(m[1], "I");
  ASSERT_TRUE(std::regex_search(text, m, line2)) << text;
  EXPECT_EQ(m[1], "W");
  ASSERT_TRUE(std::regex_search(text, m, line3)) << text;
  EXPECT_EQ(m[1], "E");
  EXPECT_TRUE(std::regex_search(text, line4)) << text;
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_EQ(text[i - 1], '\r') << "bare line feed at " << i;
    }
  }
}

TEST_F(LoggerTest, ThresholdAndDebugLevel) {
  struct Case {
    Log::Level::Enum threshold;
    const char* before;  // letters written before SetDebugLevel, from T D I
  };
  for (const Case& c :
       {Case{Log::Level::Trace, "TDI"}, Case{Log::Level::Info, "I"}, Case{Log::Level::Error, ""}}) {
    Start(c.threshold);
    LOG_INST(Trace) << "T";
    LOG_INST(Debug) << "D";
    LOG_INST(Info) << "I";
    EXPECT_EQ(Log::GetLogger()->GetLevel(), c.threshold);
    Log::GetLogger()->SetDebugLevel();
    EXPECT_EQ(Log::GetLogger()->GetLevel(), Log::Level::Debug);
    LOG_INST(Trace) << "t";
    LOG_INST(Debug) << "d";
    LOG_INST(Info) << "i";
    Log::GetLogger().reset();

    std::string written;
    const std::string text = OnlyFileText();
    for (const char* letter : {"T", "D", "I", "t", "d", "i"})
      if (text.find(std::string("]: ") + letter + "\r\n") != std::string::npos) written += letter;
    EXPECT_EQ(written, std::string(c.before) + "di") << "threshold " << c.threshold;
    fs::remove_all(Host(kInstallationLogs));
  }
}

TEST_F(LoggerTest, FilteredOrMissingLoggerFormatsNothing) {
  g_evaluations = 0;
  LOG_UTIL(Fatal) << Evaluate();
  if (g_evaluations == 0)
    LOG_UTIL(Fatal) << Evaluate();
  else
    ++g_evaluations;
  Start(Log::Level::Warning);
  LOG_UTIL(Info) << Evaluate();
  EXPECT_EQ(g_evaluations, 0);
  LOG_UTIL(Warning) << Evaluate();
  EXPECT_EQ(g_evaluations, 1);
}

TEST_F(LoggerTest, FileNameFromStartTimeExecutableAndProcess) {
  Start(Log::Level::Info);
  // The file is there from the start, empty, so that a crash has one to write to.
  const std::wstring name = Log::GetLogger()->GetCurrentFileName();
  EXPECT_EQ(winsim::hostfile::Read(Host(name)).value_or("<none>"), "");
  EXPECT_GE(Log::FatalDescriptor(), 0);
  LOG_INST(Info) << "constructor "
                 << "LoggerTest";
  EXPECT_EQ(Log::GetLogger()->GetCurrentFileName(), name);
  const std::wregex pattern(
      LR"(C:\\ProgramData\\Quorvel 20\\Installation\\logs\\)"
      LR"(\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d_utilities_tests_)" +
      std::to_wstring(::getpid()) + LR"(\.txt)");
  EXPECT_TRUE(std::regex_match(name, pattern)) << testing::PrintToString(name);
}

// A file is made at once for a crash line, but a run that ends having
// written nothing into it leaves no file behind.
TEST_F(LoggerTest, OnlyAFileThatHoldsSomethingIsLeft) {
  struct Case {
    const char* name;
    Log::Level::Enum threshold;
    std::function<void()> run;
    std::size_t files;
  };
  const Case cases[] = {
      {"nothing logged", Log::Level::Info, [] {}, 0},
      {"every record below the threshold", Log::Level::Warning, [] { LOG_INST(Info) << L"unseen"; }, 0},
      {"a record", Log::Level::Info, [] { LOG_INST(Info) << L"seen"; }, 1},
      {"a crash line only", Log::Level::Info,
       [] { EXPECT_EQ(::write(Log::FatalDescriptor(), "crash\r\n", 7), 7); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.threshold);
    c.run();
    Log::GetLogger().reset();
    EXPECT_EQ(Files().size(), c.files);
    fs::remove_all(Host(kInstallationLogs));
  }
}

// Whether the file's list is protected, and its number of entries.
std::pair<bool, DWORD> SharedListOf(const std::wstring& path) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr, &sd),
            ERROR_SUCCESS);
  if (!sd) return {false, 0};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  const std::pair<bool, DWORD> list{(control & SE_DACL_PROTECTED) != 0, acl ? acl->AceCount : 0};
  LocalFree(sd);
  return list;
}

// The list goes to the file being written, through its handle: a user who renames the file and
// plants a link at its name hands nothing else to Everyone.
TEST_F(LoggerTest, ClosedFileGetsTheSharedAccessList) {
  const std::wstring victim = L"C:\\Windows\\System32\\victim.dll";
  WriteFile(victim, "system library");
  const std::pair<bool, DWORD> victimList = SharedListOf(victim);
  ASSERT_FALSE(victimList.first);
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed, a link at its name" : "in place");
    Start(Log::Level::Info);
    LOG_INST(Info) << "destructor "
                   << "LoggerTest";
    std::wstring name = Log::GetLogger()->GetCurrentFileName();
    if (renamed) {
      const std::wstring moved = name + L".moved";
      fs::rename(Host(name), Host(moved));
      fs::create_symlink(Host(victim), Host(name));
      name = moved;
    }
    Log::GetLogger().reset();

    EXPECT_EQ(SharedListOf(name), std::make_pair(true, DWORD{1}));
    EXPECT_EQ(SharedListOf(victim), victimList);
    fs::remove_all(Host(kInstallationLogs));
  }
}

TEST_F(LoggerTest, RotationKeepsTheClosedFile) {
  Start(Log::Level::Info, 64 << 10);
  const std::wstring block(1000, L'x');
  for (int i = 0; i < 40; ++i) LOG_INST(Info) << L"first " << i << L" " << block;
  const std::wstring firstName = Log::GetLogger()->GetCurrentFileName();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next file's name has a later second
  for (int i = 0; i < 40; ++i) LOG_INST(Info) << L"second " << i << L" " << block;
  EXPECT_NE(Log::GetLogger()->GetCurrentFileName(), firstName);
  Log::GetLogger().reset();

  const auto files = Files();
  ASSERT_EQ(files.size(), 2u);
  const std::string older = *winsim::hostfile::Read(*files.begin());
  const std::string newer = *winsim::hostfile::Read(*files.rbegin());
  EXPECT_NE(older.find("]: first 0 "), std::string::npos);
  EXPECT_LT(older.size(), 64u << 10);
  EXPECT_NE(newer.find("]: second 39 "), std::string::npos);
}

TEST_F(LoggerTest, WritabilityProbeNeverFollowsAPlantedLink) {
  const std::wstring target = L"C:\\Windows\\System32\\config.ini";
  WriteFile(target, "system settings");
  fs::create_directories(Host(kInstallationLogs));
  const fs::path planted = Host(kInstallationLogs) / (".probe_" + std::to_string(GetCurrentProcessId()));
  fs::create_symlink(Host(target), planted);
  Start(Log::Level::Info);
  LOG_UTIL(Info) << "written";
  Log::GetLogger().reset();
  EXPECT_EQ(*winsim::hostfile::Read(Host(target)), "system settings");
  EXPECT_TRUE(fs::is_symlink(planted));
  size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(Host(kInstallationLogs)))
    logs += entry.path().extension() == ".txt";
  EXPECT_EQ(logs, 1u);
}

// The run's first file names for this second and the next few: a start later than that is not
// expected of a test.
std::vector<std::string> FirstNamesFromNow() {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 3; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char time[32];
    std::strftime(time, sizeof(time), "%Y.%m.%d_%H.%M.%S_", &local);
    names.push_back(time + std::string("utilities_tests_") + std::to_string(::getpid()) + ".txt");
  }
  return names;
}

// Every user may make entries in the log folder, so the next log file's name may already be taken by a
// link to a file only administrators may change, or by a named pipe nobody reads: neither is opened, and
// the run logs to the next free name.
TEST_F(LoggerTest, AnEntryAtTheFileNameIsNeverOpened) {
  const std::wstring target = L"C:\\Windows\\System32\\victim.dll";
  WriteFile(target, "system library");
  const fs::path logs = Host(kInstallationLogs);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    fs::file_type planted;
  };
  const Case cases[] = {
      {"link", [this, &target](const fs::path& at) { fs::create_symlink(Host(target), at); },
       fs::file_type::symlink},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(logs);
    const std::vector<std::string> taken = FirstNamesFromNow();
    for (const std::string& name : taken) c.plant(logs / name);
    Start(Log::Level::Info);
    LOG_UTIL(Info) << "written";
    const fs::path written = Host(Log::GetLogger()->GetCurrentFileName());
    Log::GetLogger().reset();

    EXPECT_EQ(*winsim::hostfile::Read(Host(target)), "system library");
    for (const std::string& name : taken)
      EXPECT_EQ(fs::symlink_status(logs / name).type(), c.planted) << name;
    EXPECT_EQ(written.parent_path(), logs);
    std::set<std::string> next;
    for (const std::string& name : taken) next.insert(name.substr(0, name.size() - 4) + "_1.txt");
    EXPECT_TRUE(next.count(written.filename().string())) << written;
    EXPECT_NE(winsim::hostfile::Read(written).value_or("").find("]: written\r\n"), std::string::npos);
    fs::remove_all(logs);
  }
}

// A log folder that someone renames and replaces by a link while the run goes on, or a folder on the
// way that is swapped for one while the logger opens it: the files are still made, and the oldest
// deleted, in the folder that was opened.
TEST_F(LoggerTest, FilesStayInTheOpenedFolderWhenItIsSwappedForALink) {
  const fs::path system32 = Host(L"C:\\Windows\\System32");
  fs::create_directories(system32);
  const auto entries = [&system32] {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(system32)) found.insert(entry.path());
    return found;
  };
  const std::set<fs::path> before = entries();
  const fs::path logs = Host(kInstallationLogs);
  struct Case {
    const char* name;
    const wchar_t* swapped;  // by the machine's trap as the logger opens it; null: `logs`, after the start
    fs::path opened;         // where the opened log folder is then
  };
  const Case cases[] = {
      {"while it runs", nullptr, logs.string() + ".moved"},
      {"during the walk", L"C:\\ProgramData\\Quorvel 20",
       Host(L"C:\\ProgramData\\Quorvel 20.moved\\Installation\\logs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.swapped) {
      fs::create_directories(Host(c.swapped));
      SetSetting("/traps/swapForLink", nlohmann::json::array({{{"folder", winsim::ToUtf8(c.swapped)},
                                                               {"target", "C:\\Windows\\System32"}}})
                                           .dump());
    }
    Start(Log::Level::Info, 16 << 10);
    const std::wstring block(1000, L'x');
    LOG_INST(Info) << L"before " << block;
    if (!c.swapped) {
      fs::rename(logs, c.opened);
      fs::create_directory_symlink(system32, logs);
    }
    for (int i = 0; i < 100; ++i) LOG_INST(Info) << L"after " << i << L" " << block;
    Log::GetLogger().reset();

    EXPECT_EQ(entries(), before);
    std::string text;
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(c.opened)) {
      text += *winsim::hostfile::Read(entry.path());
      total += entry.file_size();
    }
    EXPECT_NE(text.find("]: after 99 "), std::string::npos);
    EXPECT_EQ(text.find("]: before "), std::string::npos) << "the oldest file is deleted";
    EXPECT_LE(total, 32u << 10);
    fs::remove_all(Host(L"C:\\ProgramData"));
  }
}

// On a nearly full drive a record that does not fit is left out whole, and
// the run goes on writing the records that do.
TEST_F(LoggerTest, ARecordThatDoesNotFitOnTheDriveIsLeftOut) {
  Start(Log::Level::Info);
  winsim::testing::LeaveFreeOnDriveC(250);
  LOG_UTIL(Info) << "first";
  LOG_UTIL(Info) << std::string(300, 'x');
  LOG_UTIL(Info) << "third";
  const std::string text = OnlyFileText();
  EXPECT_NE(text.find("]: first\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("xxxxxxxx"), std::string::npos) << text;
  EXPECT_NE(text.find("]: third\r\n"), std::string::npos) << text;
  EXPECT_LE(text.size(), 250u);
}

// Files of the run's names left in the folder by an earlier process of the same id are the oldest kept
// files: they go first. Files of other names, and links of the run's names, stay.
TEST_F(LoggerTest, KeptFilesStayWithinTheSizeLimitOldestFirst) {
  const fs::path logs = Host(kInstallationLogs);
  fs::create_directories(logs);
  const std::string run = "_utilities_tests_" + std::to_string(::getpid());
  const fs::path earlier = logs / ("2020.01.01_00.00.00" + run + ".txt");
  const fs::path other = logs / ("2020.01.01_00.00.00_utilities_tests_0.txt");
  const fs::path link = logs / ("2020.01.01_00.00.01" + run + ".txt");
  winsim::hostfile::WriteAtomic(earlier, std::string(10 << 10, 'e'));
  winsim::hostfile::WriteAtomic(other, std::string(10 << 10, 'o'));
  fs::create_symlink(other, link);
  Start(Log::Level::Info, 16 << 10);
  const std::wstring block(1000, L'x');
  for (int i = 0; i < 30; ++i) LOG_INST(Info) << L"line " << i << L" " << block;
  Log::GetLogger().reset();

  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(link));
  std::uintmax_t total = 0;
  std::string text;
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path() == other || entry.path() == link) continue;
    text += *winsim::hostfile::Read(entry.path());
    total += entry.file_size();
  }
  EXPECT_LE(total, 32u << 10);
  EXPECT_NE(text.find("]: line 29 "), std::string::npos);
}

TEST_F(LoggerTest, UnusableFolderThrows) {
  WriteFile(L"C:\\ProgramData\\blocker", "a file, not a folder");
  EXPECT_THROW(Log::Logger(L"C:\\ProgramData\\blocker\\logs", Log::Level::Info, 1 << 20, 50), std::exception);
  EXPECT_THROW(Log::Logger(L"Q:\\logs", Log::Level::Info, 1 << 20, 50), std::exception);
}

TEST(ExcerptTest, OutsideTextIsCutWithItsLengthAndNoCharacterSplit) {
  EXPECT_EQ(Log::Excerpt(""), "");
  EXPECT_EQ(Log::Excerpt(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(Log::Excerpt(std::string(513, 'a')), std::string(512, 'a') + "... (513 bytes)");
  // "\xC3\xA9" straddles the cut: it goes whole.
  const std::string accented = std::string(511, 'a') + "\xC3\xA9" + std::string(100, 'b');
  EXPECT_EQ(Log::Excerpt(accented), std::string(511, 'a') + "... (613 bytes)");
  // A reply that would end the line and forge the next one stays on its line.
  EXPECT_EQ(Log::Excerpt("ok\r\n[E] forged\tline\x1B[0m\x7F"), "ok\\r\\n[E] forged\\tline\\x1B[0m\\x7F");
  std::string written;
  for (int i = 0; i < 512; ++i) written += "\\n";
  EXPECT_EQ(Log::Excerpt(std::string(600, '\n')), written + "... (600 bytes)");
  // Wide text is cut as its UTF-8.
  EXPECT_EQ(Log::Excerpt(L"caf\u00E9\n[E] forged"), "caf\xC3\xA9\\n[E] forged");
  std::string accents;
  for (int i = 0; i < 256; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(Log::Excerpt(std::wstring(300, L'\u00E9')), accents + "... (600 bytes)");
}

}  // namespace

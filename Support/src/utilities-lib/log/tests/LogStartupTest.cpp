/*
 * Checks which threshold, size limit and folder the process's log starts with. The fixture moves
 * the process into C:\Work, so that the current-folder candidate has a known path. The tests then
 * prepare registry values, the "/isAdmin" setting, or files and links that block the product's log
 * folder, start logging, and look at the logger's path, the folders' contents and the event log.
 * The logger is one pointer shared by the whole process, so it has to be released before a test
 * starts another round or the machine is torn down.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/module.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/LogStartup.h"

namespace {

namespace fs = std::filesystem;
constexpr wchar_t kDataLogs[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";

TEST(LogStartup, ThresholdNamesAndSizeLimits) {
  struct Case {
    const wchar_t* name;
    Log::Level::Enum level;
    std::uint32_t sizeLimit;
  };
  // The size limit follows from the level found, not from the text: "debug" fails the exact match,
  // becomes Error and so gets 20u << 20 (20,971,520 bytes), not the 100 MiB of "Debug". "Info "
  // shows that a trailing space is not trimmed.
  const Case cases[] = {
      {L"Trace", Log::Level::Trace, 20u << 20}, {L"Debug", Log::Level::Debug, 100u << 20},
      {L"Info", Log::Level::Info, 20u << 20},   {L"Warning", Log::Level::Warning, 20u << 20},
      {L"Error", Log::Level::Error, 20u << 20}, {L"Fatal", Log::Level::Fatal, 20u << 20},
      {L"debug", Log::Level::Error, 20u << 20}, {L"info", Log::Level::Error, 20u << 20},
      {L"Info ", Log::Level::Error, 20u << 20}, {L"", Log::Level::Error, 20u << 20},
  };
  for (const auto& c : cases) {
    const Log::Level::Enum level = Log::LevelFromName(c.name);
    EXPECT_EQ(level, c.level) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(Log::SizeLimitFor(level), c.sizeLimit);
  }
}

class LogStartupTest : public winsim::testing::MachineTest {
 protected:
  // The current folder belongs to the process and would outlast the test, so it is saved here and
  // put back in TearDown. C:\Work has to exist before it can be entered.
  void SetUp() override {
    MachineTest::SetUp();
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    fs::create_directories(Host(L"C:\\Work"));
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Work"));
  }
  // The logger goes first: its destructor still works on the open file, which lies on the machine
  // that the base class tears down last.
  void TearDown() override {
    Log::GetLogger().reset();
    SetCurrentDirectoryW(savedCwd_.c_str());
    MachineTest::TearDown();
  }

  // Needs a stored logger, as the pointer is not checked; call it only after a start that
  // succeeded.
  std::wstring LogFolder() const { return winsim::winpath::Parent(Log::GetLogger()->GetCurrentFileName()); }

 private:
  std::wstring savedCwd_;
};

// Stores the log level as HKLM\Software\Quorvel 20 holds it in `view`.
void StoreLogLevel(const std::wstring& name, REGSAM view) {
  // `view` is KEY_WOW64_32KEY or KEY_WOW64_64KEY and selects which of the two registry views the
  // key is created in.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", 0, nullptr, 0, KEY_WRITE | view,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null: "Debug" is stored as 6 characters.
  ASSERT_EQ(
      RegSetValueExW(key, L"installer_log_level", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                     static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(LogStartupTest, ThresholdFromThe64BitView) {
  EXPECT_EQ(Log::ReadThreshold(), Log::Level::Info);
  StoreLogLevel(L"Debug", KEY_WOW64_32KEY);
  EXPECT_EQ(Log::ReadThreshold(), Log::Level::Info);
  StoreLogLevel(L"Debug", KEY_WOW64_64KEY);
  EXPECT_EQ(Log::ReadThreshold(), Log::Level::Debug);
  // A value that can be read but names no level gives Error; the Info default is for a missing
  // value only.
  StoreLogLevel(L"debug", KEY_WOW64_64KEY);
  EXPECT_EQ(Log::ReadThreshold(), Log::Level::Error);

  // Trace is the lowest level, so the record below reaches the file only if the stored threshold
  // was handed on to the logger.
  StoreLogLevel(L"Trace", KEY_WOW64_64KEY);
  ASSERT_TRUE(Log::StartLogging(kDataLogs));
  LOG_INST(Trace) << "detail";
  Log::GetLogger().reset();
  bool found = false;
  for (const auto& entry : fs::directory_iterator(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs")))
    found = found || winsim::hostfile::Read(entry.path())->find("]: detail\r\n") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(LogStartupTest, DataFolderFirst) {
  SetSetting("/isAdmin", "false");
  const auto folders = Log::LogFolderCandidates(kDataLogs);
  // The third candidate, the executable's folder, is counted but its path is not compared.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], L"C:\\ProgramData\\Quorvel 20\\Installation\\logs");
  EXPECT_EQ(folders[1], L"C:\\Work");
  ASSERT_TRUE(Log::StartLogging(Log::Level::Info, folders));
  LOG_INST(Info) << "started";
  EXPECT_EQ(LogFolder(), L"C:\\ProgramData\\Quorvel 20\\Installation\\logs");
}

// The current folder and the program's are the user's: a standard user's run falls back to them, an
// elevated run writes no log file and says why in the event log.
TEST_F(LogStartupTest, AnUnusableDataFolderFallsBackToTheCurrentFolderUnlessElevated) {
  // A file holds the folder's name, so the folder can be neither opened nor created.
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs", "a file where the folder belongs");
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "standard user");
    SetSetting("/isAdmin", elevated ? "true" : "false");
    EXPECT_EQ(Log::LogFolderCandidates(kDataLogs).size(), elevated ? 1u : 3u);
    EXPECT_EQ(Log::StartLogging(kDataLogs), !elevated);
    LOG_INST(Info) << "started";
    if (!elevated) {
      EXPECT_EQ(LogFolder(), L"C:\\Work");
    }
    Log::GetLogger().reset();
  }
  // Both rounds share C:\Work, so a single file there shows that the elevated round wrote none.
  std::vector<std::string> inWork;
  for (const auto& entry : fs::directory_iterator(Host(L"C:\\Work")))
    inWork.push_back(entry.path().filename());
  EXPECT_EQ(inWork.size(), 1u) << "the standard user's log alone";
  const auto records = winsim::eventlog::ReadRecords();
  // One record for both rounds: the standard user's fallback is not reported.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, L"Quorvel 20 Installer");
  EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
  ASSERT_EQ(records[0].strings.size(), 1u);
  EXPECT_TRUE(records[0].strings[0].starts_with(
      L"This elevated run writes no log file: the log folder C:\\ProgramData\\Quorvel 20\\Installation\\logs "
      L"cannot be used ("))
      << winsim::ToUtf8(records[0].strings[0]);

  // An empty product folder is left out of the list, which moves the current folder to the front.
  SetSetting("/isAdmin", "false");
  EXPECT_EQ(Log::LogFolderCandidates(L"").front(), L"C:\\Work");
}

// The data folder is open to every user: a log folder linked to a system folder is not written into,
// whichever link on the way leads there; a standard user's run logs to the current folder instead.
TEST_F(LogStartupTest, ALinkedDataFolderFallsBackToTheCurrentFolder) {
  SetSetting("/isAdmin", "false");
  const fs::path system32 = Host(L"C:\\Windows\\System32");
  fs::create_directories(system32);
  const auto entries = [&system32] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(system32)) found.push_back(entry.path());
    return found;
  };
  const std::vector<fs::path> before = entries();
  fs::create_directories(Host(L"C:\\ProgramData\\Quorvel 20\\Installation"));
  // The first link is the log folder itself, the second a folder two levels above it, where
  // following the link would create Installation\logs inside System32.
  for (const wchar_t* link :
       {L"C:\\ProgramData\\Quorvel 20\\Installation\\logs", L"C:\\ProgramData\\Quorvel 20"}) {
    SCOPED_TRACE(winsim::ToUtf8(link));
    // Only the second path ends in "20". The real folder from the first round still stands there
    // and must go before a link can take its name.
    if (std::wstring(link).ends_with(L"20")) fs::remove_all(Host(link));
    fs::create_directory_symlink(system32, Host(link));
    ASSERT_TRUE(Log::StartLogging(Log::Level::Info, Log::LogFolderCandidates(kDataLogs)));
    LOG_INST(Info) << "started";
    EXPECT_EQ(LogFolder(), L"C:\\Work");
    Log::GetLogger().reset();
    EXPECT_EQ(entries(), before) << "nothing created in System32";
    // Removes the link itself and leaves System32 in place.
    fs::remove(Host(link));
  }
}

TEST_F(LogStartupTest, NoUsableFolderMeansNoLog) {
  WriteFile(L"C:\\blocked", "x");
  EXPECT_FALSE(Log::StartLogging(Log::Level::Info, {L"C:\\blocked\\a", L"Q:\\logs"}));
  EXPECT_FALSE(Log::GetLogger());
  // With no logger stored, a log statement must do nothing, even at Fatal.
  LOG_INST(Fatal) << "nowhere";
  // One unusable folder does not end the search: the second is tried, and its missing "logs"
  // folder is created.
  ASSERT_TRUE(Log::StartLogging(Log::Level::Info, {L"C:\\blocked\\a", L"C:\\Work\\logs"}));
  LOG_INST(Info) << "started";
  EXPECT_EQ(LogFolder(), L"C:\\Work\\logs");
}

}  // namespace

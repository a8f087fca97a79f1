#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/testing/folder_chain.h>
#include <winsim/testing/machine_test.h>
#include <winsim/trust.h>

#include "integration/TempCleanup.h"
#include "integration/TempFolderMark.h"
#include "log/testing/LogCapture.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kCopies = L"C:\\ProgramData\\Quorvel 20\\Installation\\Temp";
constexpr const wchar_t* kFirstTemp = L"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel20";
constexpr const wchar_t* kSecondTemp = L"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel 20";
constexpr const wchar_t* kStartMenu =
    L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvel 20";

class TempCleanupTest : public winsim::testing::MachineTest {
 protected:
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }
};

TEST_F(TempCleanupTest, TheCleanupRunStartsTheQuotedInstalledCopy) {
  // A program planted where an unquoted command line would be tried first.
  fs::create_symlink(TEST_CHILD, Host(L"C:\\ProgramData\\Quorvel.exe"));
  LogCapture log;
  StartCleanupTempDir(false);
  StartCleanupTempDir(true);
  EXPECT_EQ(
      log.Count("call \"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe\" /CleanupTempFolder\r"),
      1u);
  EXPECT_EQ(log.Count("call \"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe\" /CleanupTempFolder "
                      "/ParentProcessId=" +
                      std::to_string(GetCurrentProcessId())),
            1u);
  for (const auto& start : winsim::process::ListStarts())
    EXPECT_EQ(start.process.imagePath.find(L"Quorvel.exe"), std::wstring::npos);

  // A link a user put at the copy's place, to a program the publisher signed, is not followed: nothing
  // starts.
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  const std::wstring users = L"C:\\Users\\User\\Downloads\\Quorvel20.exe";
  fs::create_directories(Host(users).parent_path());
  fs::copy_file(TEST_CHILD, Host(users));
  winsim::trust::SignFile(Host(users), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  const std::wstring copy = L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe";
  fs::create_directories(Host(copy).parent_path());
  ASSERT_TRUE(CreateSymbolicLinkW(copy.c_str(), users.c_str(), 0));
  const std::size_t starts = winsim::process::ListStarts().size();
  StartCleanupTempDir(false);
  EXPECT_EQ(winsim::process::ListStarts().size(), starts);
  EXPECT_TRUE(fs::exists(Host(users)));
}

// Each folder holding the installer's mark goes on its own, its read-only files too; a file held open stays
// with the mark, so that the next clean-up takes the rest. A folder without the mark stays whole.
TEST_F(TempCleanupTest, EachMarkedTemporaryFolderIsRemovedOnItsOwn) {
  const std::wstring mark = std::wstring(L"\\") + kTempFolderMark;
  WriteFile(std::wstring(kCopies) + mark, "");
  WriteFile(std::wstring(kCopies) + L"\\20.0.9.1\\{A}\\held.exe", "x");
  WriteFile(std::wstring(kCopies) + L"\\20.0.9.1\\{B}\\read-only.exe", "x");
  SetFileAttributesW((std::wstring(kCopies) + L"\\20.0.9.1\\{B}\\read-only.exe").c_str(),
                     FILE_ATTRIBUTE_READONLY);
  WriteFile(std::wstring(kFirstTemp) + mark, "");
  WriteFile(std::wstring(kFirstTemp) + L"\\sub\\file.txt", "x");
  WriteFile(L"C:\\Keep\\target.txt", "kept");
  ASSERT_TRUE(CreateSymbolicLinkW((std::wstring(kFirstTemp) + L"\\link").c_str(), L"C:\\Keep",
                                  SYMBOLIC_LINK_FLAG_DIRECTORY));
  WriteFile(std::wstring(kSecondTemp) + L"\\users.txt", "the user's own");
  HANDLE held = CreateFileW((std::wstring(kCopies) + L"\\20.0.9.1\\{A}\\held.exe").c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    LogCapture log;
    DoCleanupTempDir();
    EXPECT_EQ(log.Count("Failed to remove temp folder: "), 1u) << log.Text();
    EXPECT_EQ(
        log.Count("Failed to remove temp folder: C:\\ProgramData\\Quorvel 20\\Installation\\Temp\\20.0.9.1"
                  "\\{A}\\held.exe"),
        1u)
        << log.Text();
    EXPECT_EQ(log.Count("Quorvel 20\" holds no mark of the installer; it stays"), 1u) << log.Text();
  }
  CloseHandle(held);
  EXPECT_TRUE(Exists(std::wstring(kCopies) + mark));
  EXPECT_FALSE(Exists(std::wstring(kCopies) + L"\\20.0.9.1\\{B}"));
  EXPECT_FALSE(Exists(kFirstTemp));
  EXPECT_TRUE(Exists(L"C:\\Keep\\target.txt"));
  EXPECT_EQ(winsim::hostfile::Read(Host(std::wstring(kSecondTemp) + L"\\users.txt")), "the user's own");

  LogCapture log;
  DoCleanupTempDir();
  EXPECT_FALSE(Exists(kCopies));
  EXPECT_EQ(log.Count("Not found temp folder"), 1u);
  DoCleanupTempDir();
  EXPECT_EQ(log.Count("Not found temp folder"), 3u);
  EXPECT_TRUE(Exists(kSecondTemp));
}

// A tree 3,000 folders deep, with a file at every level: deeper than a host path can name.
TEST_F(TempCleanupTest, ADeepTemporaryTreeIsRemoved) {
  WriteFile(std::wstring(kCopies) + L"\\" + kTempFolderMark, "");
  winsim::testing::MakeFolderChain(Host(std::wstring(kCopies) + L"\\20.0.9.1"), 3000, "d", "f");
  DoCleanupTempDir();
  EXPECT_FALSE(Exists(kCopies));
}

TEST_F(TempCleanupTest, StartMenuShortcutsAndTheFolderWhenLeftEmpty) {
  const std::wstring folder = kStartMenu;
  {
    LogCapture log;
    RemoveCommonDirShortcut();
    EXPECT_EQ(log.Text(), "");
  }
  for (const wchar_t* name :
       {L"\\Quorvel 20.lnk", L"\\Uninstall or Modify Quorvel 20.lnk", L"\\Uninstall Quorvel 20.lnk"})
    WriteFile(folder + name, "link");
  SetFileAttributesW((folder + L"\\Quorvel 20.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFile(folder + L"\\Other.lnk", "someone else's");
  LogCapture log;
  RemoveCommonDirShortcut();
  EXPECT_FALSE(Exists(folder + L"\\Quorvel 20.lnk"));
  EXPECT_FALSE(Exists(folder + L"\\Uninstall Quorvel 20.lnk"));
  EXPECT_TRUE(Exists(folder + L"\\Other.lnk"));
  // Windows 10 removes the uninstall shortcut a second time.
  EXPECT_EQ(
      log.Count(
          "Remove C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvel 20\\Uninstall Quorvel "
          "20.lnk"),
      1u);

  DeleteFileW((folder + L"\\Other.lnk").c_str());
  RemoveCommonDirShortcut();
  EXPECT_FALSE(Exists(folder));
}

// The group is a junction to another folder, planted before the removal or swapped in as the removal opens
// the group: the files of the shortcuts' names where the junction leads stay, the junction stays, and a
// group that was opened goes with its shortcuts through its handle, wherever it was moved.
TEST_F(TempCleanupTest, StartMenuShortcutsNeverGoThroughALinkAtTheGroup) {
  const wchar_t* names[] = {L"\\Quorvel 20.lnk", L"\\Uninstall or Modify Quorvel 20.lnk",
                            L"\\Uninstall Quorvel 20.lnk"};
  const std::wstring moved = kStartMenu + std::wstring(L".moved");
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "planted");
    const std::wstring victim = swapped ? L"C:\\ProgramData\\Swapped" : L"C:\\ProgramData\\Planted";
    for (const wchar_t* name : names) WriteFile(victim + name, "another program's file");
    if (swapped) {
      fs::remove(Host(kStartMenu));
      for (const wchar_t* name : names) WriteFile(kStartMenu + std::wstring(name), "link");
      SetSetting("/traps/swapForLink",
                 R"([{"folder":"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvel 20",)"
                 R"("target":"C:\\ProgramData\\Swapped"}])");
    } else {
      ASSERT_TRUE(winsim::files::CreateJunction(kStartMenu, victim));
    }
    RemoveCommonDirShortcut();
    for (const wchar_t* name : names)
      EXPECT_EQ(winsim::hostfile::Read(Host(victim + name)), "another program's file");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Host(kStartMenu)))) << "a junction at the group";
    EXPECT_FALSE(Exists(moved));
    for (const wchar_t* name : names) EXPECT_FALSE(Exists(moved + name));
  }
}

}  // namespace
}  // namespace TrelisInstaller

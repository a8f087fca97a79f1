// An install killed part way is undone by the next install call: files,
// folders and the cached package back as they were, the registry untouched
// (it only changes in the commit), the interrupted-install record gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "demo_packages.h"
#include "quiet_engine_test.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kChildTest[] = "KilledInstallChild.RunsUntilItsKillPoint";

// Where the child kills itself: at the `count`th message of `type` whose text
// holds `text`, counted once a message holding `after` has been seen.
struct KillPoint {
  UINT type;
  const char* after;
  const char* text;
  int count;
};

struct KillCase {
  const char* name;
  std::vector<const char*> installed;  // packages installed before
  bool changeCore;                     // core.txt is changed after those installs
  const char* package;                 // the install that is killed
  const char* commandLine;
  KillPoint kill;
  bool interrupted;                    // the kill left changes to undo
  std::vector<std::wstring> products;  // registered afterwards
  std::vector<std::wstring> files;     // present afterwards
  bool asBefore;                       // drive C: holds what it held before the killed install
};

void PrintTo(const KillCase& c, std::ostream* out) {
  *out << c.name;
}

std::wstring PackagePath(const std::string& name) {
  return winsim::Machine::Current().WindowsPath(fs::path(TEST_PACKAGES_DIR) / (name + ".msi"));
}

// Every folder and file of a drive, with the files' bytes.
std::map<std::string, std::string> Snapshot(const fs::path& drive) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    const std::string name = fs::relative(entry.path(), drive).string();
    entries[name] =
        entry.is_directory() ? "<folder>" : winsim::hostfile::Read(entry.path()).value_or("<unread>");
  }
  return entries;
}

// The names whose entries differ between two snapshots.
std::vector<std::string> Differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before)
    if (!after.count(name) || after.at(name) != bytes) names.push_back(name);
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) names.push_back(name);
  return names;
}

// The host paths of the files below a folder.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// The journals of the installs that a kill interrupted, one after another.
std::string Journals(const fs::path& rollbackFolder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(rollbackFolder, ec))
    text += winsim::hostfile::Read(entry.path() / "journal").value_or("");
  return text;
}

// The kind of each record of a journal, in order.
std::string RecordKinds(const std::string& journal) {
  std::string kinds;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) kinds += line[0];
  return kinds;
}

bool InProgressRecorded() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

class KilledInstall : public QuietEngineTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  // Runs the killed install in a child process (this test program, running
  // the child test); answers its wait status.
  int RunChild(const KillCase& c) {
    std::vector<std::string> variables = {
        "WINSIM_KILL_PACKAGE=" + winsim::ToUtf8(PackagePath(c.package)),
        std::string("WINSIM_KILL_COMMAND_LINE=") + c.commandLine,
        "WINSIM_KILL_TYPE=" + std::to_string(c.kill.type >> 24),
        std::string("WINSIM_KILL_AFTER=") + c.kill.after,
        std::string("WINSIM_KILL_TEXT=") + c.kill.text,
        "WINSIM_KILL_COUNT=" + std::to_string(c.kill.count),
    };
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + kChildTest;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // msiexec.exe installing the package with the command line, ended by the
  // machine's step trap right after its `step`th journalled change; answers
  // its exit code (128 + SIGKILL when the trap ended it).
  DWORD RunTrapped(const char* package, const char* commandLine, int step) {
    SetSetting("/traps/endInstallAfterStep", std::to_string(step));
    std::wstring line = L"C:\\Windows\\System32\\msiexec.exe /qn /i \"" + PackagePath(package) + L"\" " +
                        winsim::FromUtf8(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    DWORD code = 0xFFFFFFFF;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      WaitForSingleObject(info.hProcess, INFINITE);
      GetExitCodeProcess(info.hProcess, &code);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
    SetSetting("/traps/endInstallAfterStep", "null");
    return code;
  }
};

TEST_P(KilledInstall, IsUndoneByTheNextInstall) {
  const KillCase& c = GetParam();
  for (const char* package : c.installed)
    ASSERT_EQ(MsiInstallProductW(PackagePath(package).c_str(), L""), ERROR_SUCCESS) << package;
  if (c.changeCore) WriteFile(kDemoCore, "changed by the user");
  const auto before = Snapshot(Host(L"C:\\"));

  const int status = RunChild(c);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;
  EXPECT_EQ(InProgressRecorded(), c.interrupted);

  EXPECT_EQ(MsiInstallProductW(L"C:\\src\\missing.msi", L""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
  EXPECT_FALSE(InProgressRecorded());
  EXPECT_FALSE(fs::exists(Host(L"C:\\Config.Msi")));
  for (const wchar_t* product : {kDemo1, kUpgradeDemo1, kUpgradeDemo2}) {
    const bool expected = std::find(c.products.begin(), c.products.end(), product) != c.products.end();
    DWORD chars = 0;
    EXPECT_EQ(MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS,
              expected)
        << winsim::ToUtf8(product);
  }
  for (const std::wstring& file : c.files) EXPECT_TRUE(fs::exists(Host(file))) << winsim::ToUtf8(file);
  if (c.asBefore) {
    EXPECT_EQ(Snapshot(Host(L"C:\\")), before);
  }

  EXPECT_EQ(MsiInstallProductW(PackagePath(c.package).c_str(), winsim::FromUtf8(c.commandLine).c_str()),
            ERROR_SUCCESS)
      << "run again";
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledInstall,
                         ::testing::Values(KillCase{"FirstNewFile",
                                                    {},
                                                    false,
                                                    "demo-1.0",
                                                    "",
                                                    {INSTALLMESSAGE_ACTIONDATA, "", "File: ", 1},
                                                    true,
                                                    {},
                                                    {},
                                                    true},
                                           KillCase{"BeforeTheRegistration",
                                                    {},
                                                    false,
                                                    "demo-1.0",
                                                    "",
                                                    {INSTALLMESSAGE_ACTIONSTART, "", ": InstallFinalize.", 1},
                                                    true,
                                                    {},
                                                    {},
                                                    true},
                                           KillCase{"SecondReplacedFile",
                                                    {"demo-1.0"},
                                                    true,
                                                    "demo-1.0",
                                                    "REINSTALL=ALL REINSTALLMODE=amus",
                                                    {INSTALLMESSAGE_ACTIONDATA, "", "File: ", 2},
                                                    true,
                                                    {kDemo1},
                                                    {kDemoCore},
                                                    true},
                                           KillCase{"SecondRemovedFile",
                                                    {"demo-1.0"},
                                                    false,
                                                    "demo-1.0",
                                                    "REMOVE=ALL",
                                                    {INSTALLMESSAGE_ACTIONDATA, "", "File: ", 2},
                                                    true,
                                                    {kDemo1},
                                                    {kDemoCore},
                                                    true},
                                           KillCase{"NewFileAfterTheOldProductWent",
                                                    {"upgrade-1.0"},
                                                    false,
                                                    "upgrade-2.0",
                                                    "",
                                                    {INSTALLMESSAGE_ACTIONDATA, "", "File: ", 1},
                                                    true,
                                                    {kUpgradeDemo1},
                                                    {L"C:\\Program Files\\Upgrade Demo\\readme.txt"},
                                                    true},
                                           // After its commit the new product stays; the old one, whose
                                           // component the new one keeps, is still registered.
                                           KillCase{"OldProductRemovedAfterTheCommit",
                                                    {"upgrade-1.0"},
                                                    false,
                                                    "upgrade-2.0-finalized",
                                                    "",
                                                    {INSTALLMESSAGE_PROGRESS, "Product: ", "1: 2 ", 1},
                                                    false,
                                                    {kUpgradeDemo1, kUpgradeDemo2},
                                                    {L"C:\\Program Files\\Upgrade Demo\\readme.txt",
                                                     L"C:\\Program Files\\Upgrade Demo\\readme2.txt"},
                                                    false},
                                           KillCase{"Finished",
                                                    {},
                                                    false,
                                                    "demo-1.0",
                                                    "",
                                                    {INSTALLMESSAGE_TERMINATE, "", "", 1},
                                                    false,
                                                    {kDemo1},
                                                    {kDemoCore},
                                                    false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

// A journal is outside data: records naming paths off the machine's drives, a
// backup outside its folder, or a torn record undo nothing; the rest is undone.
TEST_F(KilledInstall, AHostileJournalUndoesOnlyItsOwnChanges) {
  const auto record = [](char kind, const std::string& path, const std::string& backup) {
    return std::string(1, kind) + " " + std::to_string(path.size()) + ":" + path + " " +
           std::to_string(backup.size()) + ":" + backup + "\n";
  };
  const winsim::testing::TempDir outside;
  const fs::path hostFile = outside.path() / "kept.txt";
  winsim::hostfile::WriteAtomic(hostFile, "host");
  WriteFile(L"C:\\Program Files\\Demo\\added.txt", "added by the killed install");
  WriteFile(L"C:\\Program Files\\Demo\\kept.txt", "the user's");
  WriteFile(L"C:\\elsewhere\\backup.rbf", "not a backup of this journal");
  const std::string journal = record('a', winsim::ToUtf8(machine().WindowsPath(hostFile)), "") +
                              record('a', "C:\\Program Files\\Demo\\..\\Demo\\kept.txt", "") +
                              record('p', "C:\\Program Files\\Demo\\kept.txt", "C:\\elsewhere\\backup.rbf") +
                              record('a', "C:\\Program Files\\Demo\\added.txt", "") +
                              "a 40:C:\\Program Files\\Demo\\kept";
  WriteFile(L"C:\\Config.Msi\\k1\\journal", journal);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress", 0,
                            nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = L"C:\\Config.Msi\\k1";
  RegSetValueExW(key, L"JournalFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);

  EXPECT_EQ(MsiInstallProductW(L"C:\\src\\missing.msi", L""), ERROR_INSTALL_PACKAGE_OPEN_FAILED);
  EXPECT_TRUE(fs::exists(hostFile)) << "off the machine's drives";
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\Program Files\\Demo\\kept.txt")), "the user's");
  EXPECT_TRUE(fs::exists(Host(L"C:\\elsewhere\\backup.rbf")));
  EXPECT_FALSE(fs::exists(Host(L"C:\\Program Files\\Demo\\added.txt")));
  EXPECT_FALSE(InProgressRecorded());
  EXPECT_FALSE(fs::exists(Host(L"C:\\Config.Msi")));
}

// Each flow killed right after each journalled change in turn, and before
// its commit: after each kill, the next Windows Installer call (even one that
// finds no product to act on) rolls the killed run back, the drive and the
// products as they were; the run that is no longer killed completes.
TEST_F(KilledInstall, EveryJournalledStepIsUndoneByTheNextCall) {
  // The flows in turn, each starting from where the one before ended.
  struct Flow {
    const char* name;
    bool changeCore;  // core.txt is changed first
    const char* package;
    const char* commandLine;
    bool registered;                   // at the end
    std::vector<std::wstring> files;   // present at the end
    std::vector<std::wstring> absent;  // absent at the end
  };
  const std::wstring optional = std::wstring(kDemoFolder) + L"extra\\optional.dat";
  const Flow flows[] = {
      {"install", false, "demo-1.0", "", true, {kDemoCore}, {optional}},
      {"modify", false, "demo-1.0", "ADDLOCAL=Optional", true, {kDemoCore, optional}, {}},
      {"repair", true, "demo-1.0", "REINSTALL=ALL REINSTALLMODE=amus", true, {kDemoCore}, {}},
      {"uninstall", false, "demo-1.0", "REMOVE=ALL", false, {}, {kDemoCore, optional}},
  };
  const auto registered = [] {
    DWORD chars = 0;
    return MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS;
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    if (flow.changeCore) WriteFile(kDemoCore, "changed by the user");
    const auto before = Snapshot(Host(L"C:\\"));
    const bool registeredBefore = registered();
    // The journal as the first kill that found a new file written left it, and as the first kill left it.
    std::optional<std::string> journalAtFirstFile, journalAtFirstKill;
    bool folderAtFirstKill = true;
    int step = 1;
    for (;; ++step) {
      const DWORD code = RunTrapped(flow.package, flow.commandLine, step);
      if (code == ERROR_SUCCESS) break;
      ASSERT_EQ(code, 128u + SIGKILL) << "step " << step;
      if (!journalAtFirstFile && !FilesBelow(Host(kDemoFolder)).empty() && !registeredBefore)
        journalAtFirstFile = Journals(Host(L"C:\\Config.Msi"));
      if (!journalAtFirstKill) {
        journalAtFirstKill = Journals(Host(L"C:\\Config.Msi"));
        folderAtFirstKill = fs::exists(Host(kDemoFolder));
      }
      EXPECT_EQ(
          MsiConfigureProductExW(L"{00000000-0000-0000-0000-000000000000}", 0, INSTALLSTATE_ABSENT, L""),
          ERROR_UNKNOWN_PRODUCT);
      EXPECT_FALSE(InProgressRecorded()) << "step " << step;
      EXPECT_EQ(Differences(before, Snapshot(Host(L"C:\\"))), std::vector<std::string>()) << "step " << step;
      EXPECT_EQ(registered(), registeredBefore) << "step " << step;
    }
    EXPECT_GT(step, 1) << "the trap ended no run";
    // The files an install writes where there were none are journalled together, before the first is written;
    // with them the folders it creates, before the first of those is made: the first kill finds them all
    // named.
    if (!registeredBefore) {
      ASSERT_TRUE(journalAtFirstFile) << "no kill found a file written";
      ASSERT_TRUE(journalAtFirstKill);
      for (const fs::path& file : FilesBelow(Host(kDemoFolder))) {
        const std::string path = winsim::ToUtf8(winsim::Machine::Current().WindowsPath(file));
        EXPECT_NE(journalAtFirstFile->find(path), std::string::npos) << file;
        EXPECT_NE(journalAtFirstKill->find(path), std::string::npos) << file;
      }
      const std::string extra =
          winsim::ToUtf8(winsim::Machine::Current().WindowsPath(Host(std::wstring(kDemoFolder) + L"extra")));
      EXPECT_NE(journalAtFirstKill->find("c " + std::to_string(extra.size()) + ":" + extra + " "),
                std::string::npos)
          << *journalAtFirstKill;
      // So is the cached copy of the package, made while the files are extracted.
      EXPECT_NE(journalAtFirstKill->find(":C:\\Windows\\Installer\\"), std::string::npos)
          << *journalAtFirstKill;
    }
    // What a removal moves aside is journalled together, before the first goes. The product's folder holds
    // nothing else: it goes whole, in one move that the journal names, not file by file. The kill right
    // after that move finds the whole folder gone, and the next call puts it back.
    if (registeredBefore && !flow.registered) {
      ASSERT_TRUE(journalAtFirstKill);
      EXPECT_EQ(RecordKinds(*journalAtFirstKill).find('r'), std::string::npos) << *journalAtFirstKill;
      EXPECT_NE(RecordKinds(*journalAtFirstKill).find('m'), std::string::npos) << *journalAtFirstKill;
      EXPECT_FALSE(folderAtFirstKill);
    }
    EXPECT_EQ(registered(), flow.registered);
    for (const std::wstring& file : flow.files) EXPECT_TRUE(fs::exists(Host(file))) << winsim::ToUtf8(file);
    for (const std::wstring& file : flow.absent) EXPECT_FALSE(fs::exists(Host(file))) << winsim::ToUtf8(file);
    EXPECT_FALSE(fs::exists(Host(L"C:\\Config.Msi")));
  }
}

// The killed install, run by the tests above in a process of its own.
struct ChildKill {
  UINT type = 0;
  std::wstring after, text;
  int count = 0;
  bool counting = false;
} g_kill;

int KillingHandler(LPVOID, UINT type, LPCWSTR message) {
  const std::wstring text = message ? message : L"";
  if (!g_kill.counting && text.find(g_kill.after) != std::wstring::npos) g_kill.counting = true;
  if (g_kill.counting && (type & 0xFF000000) == g_kill.type && text.find(g_kill.text) != std::wstring::npos &&
      --g_kill.count <= 0)
    ::kill(::getpid(), SIGKILL);
  return 0;
}

TEST(KilledInstallChild, RunsUntilItsKillPoint) {
  const char* package = std::getenv("WINSIM_KILL_PACKAGE");
  if (!package) GTEST_SKIP() << "run by the tests of killed installs";
  g_kill.type = static_cast<UINT>(std::atoi(std::getenv("WINSIM_KILL_TYPE"))) << 24;
  g_kill.after = winsim::FromUtf8(std::getenv("WINSIM_KILL_AFTER"));
  g_kill.text = winsim::FromUtf8(std::getenv("WINSIM_KILL_TEXT"));
  g_kill.count = std::atoi(std::getenv("WINSIM_KILL_COUNT"));
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  MsiSetExternalUIW(KillingHandler, 0xFFFFFFFF, nullptr);
  MsiInstallProductW(winsim::FromUtf8(package).c_str(),
                     winsim::FromUtf8(std::getenv("WINSIM_KILL_COMMAND_LINE")).c_str());
  FAIL() << "the install ended before its kill point";
}

}  // namespace

// Names from a package's tables that would leave their folder: refused before
// anything is written, on the machine or on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>

namespace {

namespace fs = std::filesystem;
using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

struct PackageNameCase {
  const char* name;
  const char* base;  // the package the row changes
  std::string
      sql;  // statements run on a copy, one a line; "{outside}" stands for a host folder outside the machine
  // Archive rows added to the copy's Directory table, made only when the row runs: a chain of thousands
  // of rows would otherwise be built at every start of the test program.
  std::string (*directoryRows)() = nullptr;
  std::string logged = {};        // the log's line of the refusal; else only its start is checked
  std::wstring commandLine = {};  // the install's properties
  bool longPaths = false;         // the machine takes paths past 260 characters
};

void PrintTo(const PackageNameCase& c, std::ostream* out) {
  *out << c.name;
}

// The folder path "C:\" and `count` names of 99 characters, each ended by a backslash.
std::wstring LongFolder(std::size_t count) {
  std::wstring path = L"C:\\";
  path.reserve(path.size() + count * 100);
  for (std::size_t i = 0; i < count; ++i) path.append(99, L'n').append(1, L'\\');
  return path;
}

class PackageNames : public winsim::testing::MachineTest,
                     public ::testing::WithParamInterface<PackageNameCase> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
    MsiSetExternalUIW(nullptr, 0, nullptr);
    winsim::hostfile::WriteAtomic(outside_.path() / "victim", "host file");
  }
  void TearDown() override {
    MsiEnableLogW(0, nullptr, 0);
    MachineTest::TearDown();
  }

  // Sets LongPathsEnabled on the machine when the case asks for it.
  void EnableLongPaths() {
    if (!GetParam().longPaths) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", 0,
                              nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD enabled = 1;
    EXPECT_EQ(RegSetValueExW(key, L"LongPathsEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                             sizeof enabled),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // A copy of a test package with SQL statements (one a line) run on it, at a Windows path.
  std::wstring Changed(const std::string& base, std::string sql) {
    for (size_t at; (at = sql.find("{outside}")) != std::string::npos;)
      sql.replace(at, 9, outside_.path().string());
    const fs::path copy = outside_.path() / "packages" / (base + ".msi");
    fs::create_directories(copy.parent_path());
    fs::copy_file(fs::path(TEST_PACKAGES_DIR) / (base + ".msi"), copy);
    std::istringstream statements(sql);
    for (std::string statement; std::getline(statements, statement);)
      RunShell("msibuild " + ShellQuoted(copy.string()) + " -q " + ShellQuoted(statement));
    if (GetParam().directoryRows) {
      const fs::path table = outside_.path() / "packages" / "Directory.idt";
      winsim::hostfile::WriteAtomic(table,
                                    RunShell("msiinfo export " + ShellQuoted(copy.string()) + " Directory") +
                                        GetParam().directoryRows());
      RunShell("msibuild " + ShellQuoted(copy.string()) + " -i " + ShellQuoted(table.string()));
    }
    return machine().WindowsPath(copy);
  }

  // Registry values of HKLM and the entries of drive C: and of the host folder.
  std::string Snapshot() {
    std::string text =
        winsim::ToUtf8(winsim::FromUtf16Le(winsim::regfile::Export(L"HKEY_LOCAL_MACHINE", KEY_WOW64_64KEY)));
    std::vector<std::string> entries;
    for (const fs::path& folder : {Host(L"C:\\"), outside_.path()})
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path().string() + (entry.is_regular_file()
                                                       ? " " + *winsim::hostfile::Read(entry.path())
                                                       : std::string("/")));
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) text += e + "\n";
    return text;
  }

  winsim::testing::TempDir outside_;
};

TEST_P(PackageNames, AreRefusedBeforeAnythingIsWritten) {
  const std::wstring package = Changed(GetParam().base, GetParam().sql);
  const winsim::testing::TempDir logs;
  const std::wstring log = machine().WindowsPath(logs.path() / "install.log");
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_ERROR, log.c_str(), 0), ERROR_SUCCESS);
  EnableLongPaths();
  const std::string before = Snapshot();
  EXPECT_EQ(MsiInstallProductW(package.c_str(), GetParam().commandLine.c_str()), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(Snapshot(), before);
  MsiEnableLogW(0, nullptr, 0);
  const auto written = winsim::hostfile::Read(logs.path() / "install.log");
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("Error 1603. table "), std::string::npos) << *written;
  EXPECT_NE(written->find(GetParam().logged), std::string::npos) << *written;
}

const std::string kFileName = "UPDATE `File` SET `FileName` = '";
const std::string kWhereCoreFile = "' WHERE `File` = 'core_txt'";
const std::string kDefaultDir = "UPDATE `Directory` SET `DefaultDir` = '";
const std::string kInstallFolder = "' WHERE `Directory` = 'INSTALL_FOLDER'";

INSTANTIATE_TEST_SUITE_P(
    Rows, PackageNames,
    ::testing::Values(
        PackageNameCase{"AbsoluteHostPath", "demo-1.0", kFileName + "{outside}/new.txt" + kWhereCoreFile},
        PackageNameCase{"ExistingHostFile", "demo-1.0", kFileName + "{outside}/victim" + kWhereCoreFile},
        PackageNameCase{"ExistingHostFileBeforeAFailingAction", "demo-custom-action",
                        kFileName + "{outside}/victim" + kWhereCoreFile},
        PackageNameCase{"ParentsWithSlashes", "demo-1.0", kFileName + "../../x" + kWhereCoreFile},
        PackageNameCase{"ParentsWithBackslashes", "demo-1.0", kFileName + "..\\..\\x" + kWhereCoreFile},
        PackageNameCase{"ParentInTheLongName", "demo-1.0", kFileName + "core.txt|.." + kWhereCoreFile},
        PackageNameCase{"Device", "demo-1.0", kFileName + "CON" + kWhereCoreFile},
        PackageNameCase{"DeviceWithExtension", "demo-1.0", kFileName + "NUL.txt" + kWhereCoreFile},
        PackageNameCase{"Wildcards", "demo-1.0", kFileName + "a?b*.txt" + kWhereCoreFile},
        PackageNameCase{"Subfolder", "demo-1.0", kFileName + "sub/inner.txt" + kWhereCoreFile},
        PackageNameCase{"TooLong", "demo-1.0", kFileName + std::string(300, 'n') + kWhereCoreFile},
        PackageNameCase{"Dot", "demo-1.0", kFileName + "." + kWhereCoreFile},
        PackageNameCase{"Dots", "demo-1.0", kFileName + "..." + kWhereCoreFile},
        PackageNameCase{"TrailingDot", "demo-1.0", kFileName + "core.txt." + kWhereCoreFile},
        PackageNameCase{"TrailingBlank", "demo-1.0", kFileName + "core.txt " + kWhereCoreFile},
        PackageNameCase{"ConsoleInput", "demo-1.0", kFileName + "CONIN$" + kWhereCoreFile},
        PackageNameCase{"PortWithSuperscript", "demo-1.0", kFileName + "COM\xC2\xB9.txt" + kWhereCoreFile},
        PackageNameCase{"FolderTrailingDot", "demo-1.0", kDefaultDir + "Demo Viewer." + kInstallFolder},
        // 16,000 folders chained parent first: the 64th level below the root is the last.
        PackageNameCase{
            "DeepFolderChain", "demo-1.0", "",
            [] { return winsim::testing::ParentFirstDirectoryChain("INSTALL_FOLDER", 16000, "a"); },
            "Error 1603. table Directory, row 'd63': the folder lies more than 64 levels below its "
            "root"},
        // The same chain listed deepest first: the same row is the first too deep.
        PackageNameCase{
            "DeepFolderChainDeepestFirst", "demo-1.0", "",
            [] { return winsim::testing::ChildFirstDirectoryChain("INSTALL_FOLDER", 16000, "a"); },
            "Error 1603. table Directory, row 'd63': the folder lies more than 64 levels below its "
            "root"},
        // One level too many below a standard folder that no row names, listed deepest first: the
        // standard folder is the chain's root, not a row of it.
        PackageNameCase{
            "FolderChainOneLevelTooDeepBelowAStandardFolder", "demo-1.0", "",
            [] { return winsim::testing::ChildFirstDirectoryChain("CommonAppDataFolder", 65, "a"); },
            "Error 1603. table Directory, row 'd64': the folder lies more than 64 levels below its "
            "root"},
        PackageNameCase{
            "TwoFoldersEachOthersParent", "demo-1.0",
            "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('ring_a', "
            "'ring_b', 'a')\n"
            "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('ring_b', "
            "'ring_a', 'b')",
            nullptr,
            "Error 1603. table Directory, row 'ring_a': the folder lies below itself: its parents "
            "form a cycle"},
        // "C:\Program Files\Demo Viewer\" and seven names of 30 characters reach 277 characters.
        PackageNameCase{
            "LongFolderPath", "demo-1.0", "",
            [] {
              return winsim::testing::ParentFirstDirectoryChain("INSTALL_FOLDER", 10, std::string(30, 'n'));
            },
            "Error 1603. table Directory, row 'd7': the folder's path is longer than 260 characters"},
        // Where the machine takes long paths, 32,767 characters are the most.
        PackageNameCase{"FolderPathPastTheLongPathLimit", "demo-1.0", "", nullptr,
                        "Error 1603. table Directory, row 'INSTALL_FOLDER': the folder's path is longer than "
                        "32767 characters",
                        L"INSTALL_FOLDER=" + LongFolder(330), true},
        PackageNameCase{"FolderParent", "demo-1.0", kDefaultDir + ".." + kInstallFolder},
        PackageNameCase{"FolderParents", "demo-1.0", kDefaultDir + "..\\..\\tmp" + kInstallFolder},
        PackageNameCase{"FolderSourceParent", "demo-1.0", kDefaultDir + "Demo Viewer:..|.." + kInstallFolder},
        PackageNameCase{
            "FileKey", "demo-1.0",
            "DELETE FROM `File` WHERE `File` = 'core_txt'\n"
            "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) "
            "VALUES ('../k', 'core', 'core.txt', 10, 512, 1)"}),
    [](const ::testing::TestParamInfo<PackageNameCase>& info) { return std::string(info.param.name); });

class LongFolderPaths : public PackageNames {};

TEST_P(LongFolderPaths, InstallWhereTheMachineTakesThem) {
  const std::wstring package = Changed(GetParam().base, GetParam().sql);
  EnableLongPaths();
  ASSERT_EQ(MsiInstallProductW(package.c_str(), GetParam().commandLine.c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(Host(LongFolder(3) + L"core.txt")));
}

// "C:\" and three names of 99 characters: a folder of 303 characters.
INSTANTIATE_TEST_SUITE_P(Rows, LongFolderPaths,
                         ::testing::Values(PackageNameCase{"PastMaxPath", "demo-1.0", "", nullptr, "",
                                                           L"INSTALL_FOLDER=" + LongFolder(3), true}),
                         [](const ::testing::TestParamInfo<PackageNameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

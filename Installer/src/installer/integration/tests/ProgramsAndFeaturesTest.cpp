/*
 * Checks the uninstall entry the installer writes to the registry, the switch that enables
 * elevation, and the last removal of the product's registration together with its log archive. The
 * tests of the entry and the switch call the functions in the test process and read the registry
 * back. The removal tests copy a separate probe program onto the simulated machine, run it there
 * with a command line, and then look at what it left: registry keys, files, started processes,
 * pending renames and the zip of the logs. Paths that begin with C: belong to the simulated
 * machine, and Host turns them into real ones for std::filesystem and the zip library.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/owners.h>
#include <winsim/text.h>

#include "InstalledCopyPlaces.h"
#include "InstallerRun.h"
#include "integration/FeatureMaker.h"
#include "integration/ProgramsAndFeatures.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kEntry = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20";
// Lies below the data root, which the removal deletes; the archive of the logs is therefore looked
// for beside that root, directly in C:\ProgramData.
constexpr wchar_t kLogs[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\logs";
// A log of an earlier run, named as the product names its logs.
constexpr char kEarlierLogName[] = "2026.01.02_03.04.05_Quorvel20_77.txt";
// Must end in kEarlierLogName: the file is written by this path and then looked up in the zip by
// its bare name.
constexpr wchar_t kEarlierLog[] =
    L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\2026.01.02_03.04.05_Quorvel20_77.txt";

class ProgramsAndFeaturesTest : public installer_test::InstallerTest {
 protected:
  // The result of the load is dropped, so an absent key or value reads as an empty string. The
  // check of ModifyPath after a refused write relies on this.
  std::wstring Value(const wchar_t* name) {
    std::wstring value;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, kEntry, name, value);
    return value;
  }
  // Creates the key if it is missing, so the first call and later ones work alike. A failed
  // ASSERT_EQ leaves only this helper, not the test that called it.
  void SetEnabled(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kElevation, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, L"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
};

TEST_F(ProgramsAndFeaturesTest, TheEntryIsWrittenOnlyForAnInstalledCopy) {
  AddApplication();
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  SetDisplayVersion(true);
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kEntry)) << "only over an existing value";

  // The mere presence of this file makes the copy count as installed; its contents are not a
  // program.
  WriteFile(kCopy, "copy");
  // Has to come before AddApplication, which writes the size. The 300 given here is expected in
  // the registry as 300 * 1024 = 307200.
  Options::OptionsImpl::Instance().SetEstimatedSize(300);
  AddApplication();
  EXPECT_EQ(Value(L"DisplayName"), L"Quorvel 20");
  // Quoted: the path holds a blank.
  EXPECT_EQ(Value(L"ModifyPath"), L"\"" + std::wstring(kCopy) + L"\" /modify");
  EXPECT_EQ(Value(L"UninstallString"), L"\"" + std::wstring(kCopy) + L"\" /uninstall");
  EXPECT_EQ(Value(L"Publisher"), L"Corvanel Software");
  EXPECT_EQ(Value(L"DisplayVersion"), L"20.0.10.3187");
  EXPECT_EQ(Value(L"DisplayIcon"), kCopy);
  // Eight bytes, to take a REG_QWORD; bytes passes that capacity in and would come back as the
  // size stored.
  unsigned long long size = 0;
  DWORD type = 0, bytes = sizeof size;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntry, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, L"EstimatedSize", nullptr, &type, reinterpret_cast<BYTE*>(&size), &bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The query succeeds for a value of another type too if it fits, so the type needs a check of
  // its own.
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(size, 300u * 1024u);

  // Now that a value exists, the call that did nothing before must overwrite it.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion", L"19.0.0.1");
  SetDisplayVersion(true);
  EXPECT_EQ(Value(L"DisplayVersion"), L"20.0.10.3187");
}

// A value of the entry refused part way leaves the entry as it was: absent, or the earlier one whole.
TEST_F(ProgramsAndFeaturesTest, ARefusedValueLeavesTheEntryAsItWas) {
  WriteFile(kCopy, "copy");
  // Makes RegSetValueExW fail with 5 for this one value name, while the other values of the entry
  // can still be written.
  const auto refuseUninstallString = [this] {
    SetSetting("/failures/RegSetValueExW", R"({"UninstallString": 5})");
  };
  refuseUninstallString();
  EXPECT_FALSE(AddApplication());
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kEntry));

  // Lifted while the earlier entry is laid down, because that entry has an UninstallString of its
  // own.
  SetSetting("/failures/RegSetValueExW", "{}");
  // The earlier entry has no ModifyPath, so one found after the refused attempt could only come
  // from the new, incomplete entry.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Quorvel 20");
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"UninstallString", L"old /uninstall");
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion", L"19.0.0.1");
  refuseUninstallString();
  EXPECT_FALSE(AddApplication());
  EXPECT_EQ(Value(L"UninstallString"), L"old /uninstall");
  EXPECT_EQ(Value(L"DisplayVersion"), L"19.0.0.1");
  EXPECT_EQ(Value(L"ModifyPath"), L"");
}

// A missing key and a stored 0 both count as disabled.
TEST_F(ProgramsAndFeaturesTest, ElevationCountsOnlyWhenEnabled) {
  EXPECT_FALSE(IsElevationEnabled()) << "no class key";
  SetEnabled(0);
  EXPECT_FALSE(IsElevationEnabled());
  SetEnabled(1);
  EXPECT_TRUE(IsElevationEnabled());
}

TEST_F(ProgramsAndFeaturesTest, RemovalLeavesNoRegistrationAndArchivesTheLogsAtDebug) {
  // A program planted where an unquoted command line would be tried first.
  fs::create_directories(Host(L"C:\\ProgramData"));
  // Given an unquoted C:\ProgramData\Quorvel 20\x.exe, Windows cuts the line at the blank and
  // tries C:\ProgramData\Quorvel.exe before the longer path.
  fs::create_symlink(TEST_CHILD, Host(L"C:\\ProgramData\\Quorvel.exe"));
  fs::create_directories(Host(L"C:\\tools"));
  // The blank in the probe's name puts its own restart with /UnregServer to the same test of
  // quoting.
  fs::copy_file(REMOVAL_PROBE, Host(L"C:\\tools\\Removal Probe.exe"));
  WriteFile(kCopy, "copy");
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Quorvel 20");
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation", L"Updated", L"1");
  WriteFile(kEarlierLog, "an earlier run");
  // Without this level no archive is made, and the zip checks below would fail.
  SetLogLevel(L"Debug");

  EXPECT_EQ(installer_test::WinsimRun(L"\"C:\\tools\\Removal Probe.exe\" --remove-registration"), 0);
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation"));
  EXPECT_FALSE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 20")));

  std::vector<std::wstring> started;
  for (const auto& start : winsim::process::ListStarts()) started.push_back(start.process.commandLine);
  // The removal starts its own executable again to unregister the server. The probe answers that
  // switch by ending at once, before it looks at any other argument.
  EXPECT_NE(std::find(started.begin(), started.end(), L"\"C:\\tools\\Removal Probe.exe\" /UnregServer"),
            started.end());
  for (const auto& line : started)
    EXPECT_EQ(line.find(L"C:\\ProgramData\\Quorvel.exe"), std::wstring::npos) << winsim::ToUtf8(line);

  const fs::path archive = Host(L"C:\\ProgramData\\Quorvel20.exe.logs.zip");
  int error = 0;
  // An assertion, because the calls that follow need an open archive.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.push_back(zip_get_name(zip, i, 0));
  zip_close(zip);
  EXPECT_NE(std::find(names.begin(), names.end(), kEarlierLogName), names.end());
  EXPECT_EQ(names.size(), 2u) << "the earlier log and this run's, at the top level";
  bool pending = false;
  std::string renames;
  for (const auto& [from, to] : winsim::files::PendingRenames()) {
    pending |= from == L"\\??\\C:\\ProgramData\\Quorvel20.exe.logs.zip" && to.empty();
    renames += winsim::ToUtf8(from) + " -> " + winsim::ToUtf8(to) + "\n";
  }
  EXPECT_TRUE(pending) << "deleted at the next restart\n" << renames;
}

// The probe removes the registration only when told to: no argument, a
// mistyped or an unknown one prints the usage and ends with 2, a request for
// help prints it on the standard output and ends with 0; the entry stays.
TEST_F(ProgramsAndFeaturesTest, TheRemovalProbeRemovesNothingWithoutItsSwitch) {
  fs::create_directories(Host(L"C:\\tools"));
  fs::copy_file(REMOVAL_PROBE, Host(L"C:\\tools\\probe.exe"));
  // One entry serves all the cases, since none of them may remove it.
  RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Quorvel 20");
  const struct {
    const char* arguments;
    int code;
    bool usageOnStdout;
  } cases[] = {{"", 2, false},
               {" --remove-registraton", 2, false},
               {" --remove-registration extra", 2, false},
               {" --remove", 2, false},
               {" --help", 0, true},
               {" /?", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Starts at a value no case expects, so a run that reports no exit code cannot pass.
    int code = -1;
    const std::string out =
        installer_test::Winsim({"run", std::string("C:\\tools\\probe.exe") + c.arguments}, &code);
    EXPECT_EQ(code, c.code);
    // Searching backwards from position 0 tests whether the output starts with the text. In the
    // cases that end with 2 it must not, since the usage then goes to the error stream.
    EXPECT_EQ(out.rfind("usage: RemovalProbe.exe", 0) == 0, c.usageOnStdout) << out;
    EXPECT_TRUE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, kEntry));
  }
}

// Every user may add entries to the log folder: the archive holds only the product's own logs, by
// name and owner, and of those, not a link or a hard link to a file only administrators may read, a FIFO,
// or a sparse file beyond the size a log reaches.
TEST_F(ProgramsAndFeaturesTest, PlantedEntriesAmongTheLogsAreNotArchived) {
  fs::create_directories(Host(L"C:\\tools"));
  fs::copy_file(REMOVAL_PROBE, Host(L"C:\\tools\\probe.exe"));
  WriteFile(L"C:\\Windows\\secret.dat", "administrators only");
  WriteFile(kEarlierLog, "an earlier run");
  const fs::path logs = Host(kLogs);
  const std::string rotated = "2026.01.02_03.04.05_Quorvel20_77.1.txt";
  WriteFile(std::wstring(kLogs) + L"\\" + winsim::FromUtf8(rotated), "a rotation");
  WriteFile(std::wstring(kLogs) + L"\\notes.txt", "not a log");
  // From here on each planted entry has a well-formed log name with its own time and number, so
  // the name alone would admit it and each has to be refused on another ground.
  fs::create_symlink(Host(L"C:\\Windows\\secret.dat"), logs / "2026.01.02_03.04.06_Quorvel20_78.txt");
  // To the file system this is an ordinary file, so a test for symbolic links does not catch it.
  fs::create_hard_link(Host(L"C:\\Windows\\secret.dat"), logs / "2026.01.02_03.04.07_Quorvel20_79.txt");
  // Opening a FIFO for reading blocks until a writer appears, so an attempt to archive it could
  // hang the removal.
  ASSERT_EQ(::mkfifo((logs / "2026.01.02_03.04.08_Quorvel20_80.txt").c_str(), 0600), 0);
  WriteFile(std::wstring(kLogs) + L"\\2026.01.02_03.04.09_Quorvel20_81.txt", "");
  // Grows the file to 68157440 bytes without writing data, so it takes hardly any disk space but
  // would be read at full length.
  fs::resize_file(logs / "2026.01.02_03.04.09_Quorvel20_81.txt", 65 * 1024 * 1024);
  // A file of the standard user's own, named as a log.
  const std::wstring users = std::wstring(kLogs) + L"\\2026.01.02_03.04.10_Quorvel20_82.txt";
  WriteFile(users, "planted by the user");
  // Name, kind and size are those of a real log; only the owner differs.
  ASSERT_EQ(winsim::testing::GiveToTheUser(users), static_cast<DWORD>(ERROR_SUCCESS));
  SetLogLevel(L"Debug");
  EXPECT_EQ(installer_test::WinsimRun(L"C:\\tools\\probe.exe --remove-registration"), 0);

  int error = 0;
  // The temporary path lives until the end of this statement, so its c_str() is valid during the
  // call.
  zip_t* zip = zip_open(Host(L"C:\\ProgramData\\Quorvel20.exe.logs.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  std::map<std::string, std::string> archived;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    std::string& contents = archived[zip_get_name(zip, i, 0)];
    if (zip_file_t* entry = zip_fopen_index(zip, i, 0)) {
      char buffer[4096];
      // zip_fread gives 0 at the end of an entry and -1 on an error; both end the loop.
      for (zip_int64_t n; (n = zip_fread(entry, buffer, sizeof buffer)) > 0;) contents.append(buffer, n);
      zip_fclose(entry);
    }
  }
  zip_close(zip);
  // The earlier log, its rotation, and this run's own log.
  ASSERT_EQ(archived.size(), 3u) << ::testing::PrintToString(archived);
  EXPECT_EQ(archived[kEarlierLogName], "an earlier run");
  EXPECT_EQ(archived[rotated], "a rotation");
  const auto own = std::find_if(archived.begin(), archived.end(), [&](const auto& entry) {
    return entry.first != kEarlierLogName && entry.first != rotated;
  });
  // This run's log is named after the running program, as in 2026.01.02_03.04.05_probe_77.txt, and
  // not after the product.
  EXPECT_TRUE(
      std::regex_match(own->first, std::regex(R"(\d{4}\.\d{2}\.\d{2}_\d{2}\.\d{2}\.\d{2}_probe_\d+\.txt)")))
      << own->first;
  EXPECT_NE(own->second.find("RemoveApplication ..."), std::string::npos);
  EXPECT_EQ(installer_test::ReadHostFile(Host(L"C:\\Windows\\secret.dat")), "administrators only");
}

// A file of the data root held open through the removal stays; nothing is left to a later deletion by its
// name, which would reach a file of that name elsewhere through a folder a user swaps for a junction
// meanwhile.
TEST_F(ProgramsAndFeaturesTest, AHeldFileOfTheDataRootIsNeverDeletedLaterByItsName) {
  fs::create_directories(Host(L"C:\\tools"));
  fs::copy_file(REMOVAL_PROBE, Host(L"C:\\tools\\probe.exe"));
  const std::wstring folder = L"C:\\ProgramData\\Quorvel 20\\data";
  WriteFile(folder + L"\\held.dat", "held");
  WriteFile(L"C:\\Victim\\held.dat", "another program's file");
  // Share mode 0 keeps others from opening or deleting the file while this handle is open. The
  // removal must still end with 0.
  const HANDLE held =
      CreateFileW((folder + L"\\held.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(installer_test::WinsimRun(L"C:\\tools\\probe.exe --remove-registration"), 0);
  // Released before the restart is played, so that the handle cannot be what prevents a late
  // deletion.
  CloseHandle(held);
  EXPECT_EQ(installer_test::ReadHostFile(Host(folder + L"\\held.dat")), "held");
  // After the move and the junction, the old path data\held.dat leads to C:\Victim\held.dat.
  fs::rename(Host(folder), Host(folder + L".moved"));
  ASSERT_TRUE(winsim::files::CreateJunction(folder, L"C:\\Victim"));
  // Plays the restart: a deletion queued under the old path would now hit the other program's
  // file.
  winsim::files::CarryOutPendingRenames();
  EXPECT_EQ(installer_test::ReadHostFile(Host(L"C:\\Victim\\held.dat")), "another program's file");
}

TEST_F(ProgramsAndFeaturesTest, AtInfoNoArchiveIsMadeAndAPlantedLinkIsNeverWrittenThrough) {
  fs::create_directories(Host(L"C:\\tools"));
  fs::copy_file(REMOVAL_PROBE, Host(L"C:\\tools\\probe.exe"));
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\earlier.log", "an earlier run");
  // The log level has not been set yet, so this run uses the default. There is no uninstall entry
  // either, and the removal still ends with 0.
  EXPECT_EQ(installer_test::WinsimRun(L"C:\\tools\\probe.exe --remove-registration"), 0);
  EXPECT_FALSE(fs::exists(Host(L"C:\\ProgramData\\Quorvel20.exe.logs.zip")));

  // At Debug, a link planted at the archive's name is replaced, its target untouched.
  WriteFile(L"C:\\Windows\\important.dat", "keep me");
  fs::create_symlink(Host(L"C:\\Windows\\important.dat"), Host(L"C:\\ProgramData\\Quorvel20.exe.logs.zip"));
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\earlier.log", "an earlier run");
  SetLogLevel(L"Debug");
  EXPECT_EQ(installer_test::WinsimRun(L"C:\\tools\\probe.exe --remove-registration"), 0);
  EXPECT_EQ(installer_test::ReadHostFile(Host(L"C:\\Windows\\important.dat")), "keep me");
  // is_symlink looks at the entry itself and does not follow it to its target.
  EXPECT_FALSE(fs::is_symlink(Host(L"C:\\ProgramData\\Quorvel20.exe.logs.zip")));
}

}  // namespace
}  // namespace TrelisInstaller

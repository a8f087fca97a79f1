/*
 * Drives the Windows Installer wrapper on a winsim machine, from the text of the property string
 * and the progress percentages to whole installs, cancels, failures and uninstalls. Tests on the
 * fixture install a main package and judge the outcome by whether its upgrade code is registered;
 * the plain tests call helpers directly. An install answers through its return value, its
 * percentage callback and exceptions that carry a code. Uninstalls run msiexec as a process, so
 * their tests also read the recorded command line. The two tests that read an install log switch
 * logging off first, because the log mode outlives the call that set it.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "commandline/CommandLine.h"
#include "folders/ProductFolders.h"
#include "install/FlagsWrapper.h"
#include "install/MsiInstaller.h"
#include "install/MsiProgress.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"

namespace TrelisInstaller {
namespace {

// Upgrade code by which the tests look the main product up; the product code in uninstall results
// and on msiexec's command line is a different GUID.
constexpr wchar_t kMainX64[] = L"{F962586D-284E-48D5-BB48-0B3156CC7837}";

// A path on the host: reading the file takes it as it is, while calls on the simulated machine
// need it translated by WindowsPath.
std::string MainPackage() {
  return std::string(QUORVEL_PACKAGES_DIR) + "/quorvel-20-startup-20.0.10.3187-x64.msi";
}

class MsiInstallerTest : public winsim::testing::MachineTest {
 protected:
  void TearDown() override {
    // The driver's run options may have started their threads on this machine.
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    // The base goes last, so that the options are cleaned up while the machine still stands.
    MachineTest::TearDown();
  }
  // UTF-8, because Install takes its package path as a narrow string, unlike the wide Msi
  // functions.
  std::string Package() { return winsim::ToUtf8(machine().WindowsPath(MainPackage())); }
};

// Properties come out in the order of the map, which compares character codes: "Z" (90) stands
// before "b" (98). A value with a blank, a tab or a double quote is quoted and an inner quote is
// doubled, while backslashes stay single. The reboot suppression closes the text even when there
// are no properties.
TEST(MsiPropertyString, QuotesValuesAndEndsWithTheRebootSuppression) {
  const struct {
    std::map<std::wstring, std::wstring> properties;
    bool restartManager;
    const wchar_t* expected;
  } cases[] = {
      {{}, false, L"REBOOT=ReallySuppress"},
      {{{L"A", L"1"}, {L"INSTALL_FOLDER", L"C:\\Program Files\\Q"}},
       true,
       L"A=1 INSTALL_FOLDER=\"C:\\Program Files\\Q\" MSIRESTARTMANAGERCONTROL=\"0\" REBOOT=ReallySuppress"},
      {{{L"b", L"x"}, {L"Z", L"y"}}, false, L"Z=y b=x REBOOT=ReallySuppress"},
      {{{L"INSTALL_FOLDER", L"x\" REBOOT=Force"}},
       false,
       L"INSTALL_FOLDER=\"x\"\" REBOOT=Force\" REBOOT=ReallySuppress"},
      {{{L"T", L"a\tb"}}, false, L"T=\"a\tb\" REBOOT=ReallySuppress"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildPropertyString(c.properties, c.restartManager), c.expected);
}

// Puts the quoting before the Windows Installer's own parser: it reads the doubled quote back as
// one, so the second assignment remains text inside COLOR.
TEST_F(MsiInstallerTest, AnInjectedPropertyStaysInItsValue) {
  const std::wstring text = BuildPropertyString({{L"COLOR", L"x\" REBOOT=Force"}}, false);
  const std::wstring package = machine().WindowsPath(MainPackage());
  // The property dump must be on before the install, since it is written while the install runs.
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_PROPERTYDUMP, L"C:\\props.log", 0), ERROR_SUCCESS);
  ASSERT_EQ(MsiInstallProductW(package.c_str(), text.c_str()), ERROR_SUCCESS);
  MsiEnableLogW(0, nullptr, 0);
  const std::string log = *winsim::hostfile::Read(Host(L"C:\\props.log"));
  // The line break in the pattern pins the end of the value, so a cut or longer value would not
  // match.
  EXPECT_NE(log.find("Property(S): COLOR = x\" REBOOT=Force\n"), std::string::npos);
  EXPECT_NE(log.find("Property(S): REBOOT = ReallySuppress\n"), std::string::npos);
}

// Field 1 gives the kind of record: 0 resets the total, 2 adds ticks. In the first row the script
// phase (4: 1) fills only the first 5 percent: 500 of 1000 ticks give 2.5, cut to 2, and 1000 give
// 5. Without that phase the execution has the whole range, so 50000 of 100000 is 50. In the last
// row the 500 of the "1: 3" record do not enlarge the total, or 100000 ticks would stop at 99.
TEST(MsiProgressRecords, GiveRisingPercentages) {
  const struct {
    std::vector<const wchar_t*> records;
    std::vector<int> reported;
  } cases[] = {
      {{L"1: 0 2: 1000 3: 0 4: 1", L"1: 2 2: 500", L"1: 2 2: 500"}, {2, 5}},
      {{L"1: 2 2: 500", L"1: 0 2: 100000 3: 0 4: 0", L"1: 2 2: 50000"}, {50}},  // no report before a reset
      {{L"1: 0 2: 1000 3: 0 4: 1", L"1: 2 2: 1000", L"1: 0 2: 10000 3: 0 4: 0", L"1: 2 2: 5500"}, {5, 59}},
      {{L"1: 0 2: 100000 3: 0", L"1: 2 2: 0x4E20"}, {20}},  // automatic base
      {{L"1: 0 2: 10000 3: 0", L"1: 2 2: 10000", L"1: 0 2: 10000 3: 1 4: 0", L"1: 2 2: 5000"},
       {100}},                             // rollback
      {{L"1: x 2: 5", L"", L"9: 1"}, {}},  // texts that do not parse
      {{L"1: 0 2: 100000 3: 0", L"1: 1 2: 100 3: 1", L"1: 3 2: 500", L"1: 2 2: 100000"}, {100}},
  };
  for (const auto& c : cases) {
    // A new object for each row, because totals and ticks carry over from one record to the next.
    MsiProgress progress;
    std::vector<int> reported;
    for (const wchar_t* record : c.records)
      if (const auto percent = progress.OnRecord(record)) reported.push_back(*percent);
    EXPECT_EQ(reported, c.reported) << testing::PrintToString(std::wstring(c.records.front()));
  }
  MsiProgress progress;
  try {
    // Twenty digits are more than a long holds. Such a number must throw, whereas a text that does
    // not parse is passed over without a report.
    progress.OnRecord(L"1: 0 2: 99999999999999999999 3: 0");
    ADD_FAILURE() << "no exception";
  } catch (const MSIInstaller::MsiCustomError& e) {
    EXPECT_EQ(e.GetCode(), 16210);
    EXPECT_EQ(e.GetText(), "wcstol failed.");
  }
}

TEST_F(MsiInstallerTest, InstallsWithPercentagesRisingTo100AndUninstallsByUpgradeCode) {
  // The Windows Installer service is disabled: the install starts it first.
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service =
      CreateServiceW(manager, L"msiserver", L"Windows Installer", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED, SERVICE_ERROR_NORMAL,
                     L"C:\\Windows\\system32\\msiexec.exe /V", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  std::vector<int> percents;
  MsiInstaller installer([&](int percent) { percents.push_back(percent); });
  ASSERT_TRUE(installer.Install(Package(), {{L"INSTALL_FOLDER", L""}}, true));
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // Stops here on an empty list, on which front() and back() would be undefined.
  ASSERT_FALSE(percents.empty());
  // The execution phase announces 5000 ticks or more, which count up to 100.
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  // Sorted and without equal neighbours means strictly rising: no percentage is reported twice.
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  // Static, so the last percentage can be read without the installer object.
  EXPECT_EQ(MsiInstaller::GetLastInstallPercent(), 100);
  EXPECT_TRUE(installer.IsStarted());
  EXPECT_EQ(installer.GetPackagePath(), Package());
  EXPECT_TRUE(IsUpgradeCodeInstalled(kMainX64));

  const UninstallResult removed = MsiInstaller::UnInstallByUpgradeCode(kMainX64, L"");
  EXPECT_EQ(removed.version, L"20.0.10.3187");
  EXPECT_EQ(removed.productCode, L"{05B02C44-461E-42F5-8B33-91285E5BBBE9}");
  EXPECT_TRUE(removed.succeeded);
  EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));

  // msiexec by its full path; the run sets no log mode, so no log switch.
  std::vector<std::wstring> msiexecRuns;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"msiexec") != std::wstring::npos)
      msiexecRuns.push_back(start.process.commandLine);
  // One run only: the install itself goes through the Windows Installer's functions and starts no
  // msiexec that would be listed here.
  ASSERT_EQ(msiexecRuns.size(), 1u);
  EXPECT_EQ(msiexecRuns[0],
            L"\"C:\\Windows\\System32\\msiexec.exe\" /quiet /norestart /uninstall "
            L"{05B02C44-461E-42F5-8B33-91285E5BBBE9} MSIRESTARTMANAGERCONTROL=0 MSIRMSHUTDOWN=2 ");

  // With the product gone there is nothing to remove, which counts as a success and not as an
  // error.
  const UninstallResult none = MsiInstaller::UnInstallByUpgradeCode(kMainX64, L"");
  EXPECT_EQ(none.version, L"");
  EXPECT_EQ(none.productCode, L"");
  EXPECT_TRUE(none.succeeded);
}

// Files of 2,000,000,000 bytes each: every progress field stays a 32-bit
// number, which the handler reads without failing, and the install reaches 100.
TEST_F(MsiInstallerTest, APackageOverTwoGigabytesInstallsTo100) {
  // Makes the drive large enough for the files; it has to be set before the install looks for
  // room.
  SetSetting("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 1000000000000}])");
  std::vector<int> percents;
  MsiInstaller installer([&](int percent) { percents.push_back(percent); });
  ASSERT_TRUE(installer.Install(winsim::ToUtf8(machine().WindowsPath(BIG_MAIN_PACKAGE)), {}, false));
  EXPECT_TRUE(IsUpgradeCodeInstalled(kMainX64));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

// After an install the driver's handler stays with the Windows Installer; it
// is asked here the way the Windows Installer asks it. The test runs twice:
// as it is, and with "/quiet" on the command line.
TEST_F(MsiInstallerTest, ErrorsOfferingARetryAreAskedOnlyOutsideASilentRun) {
  MsiInstaller installer({});
  ASSERT_TRUE(installer.Install(Package(), {}, false));
  // Setting a null handler returns the previous one, which is the only way to get hold of the
  // driver's handler. From here on the test calls it directly.
  const INSTALLUI_HANDLERW handler = MsiSetExternalUIW(nullptr, 0, nullptr);
  ASSERT_NE(handler, nullptr);
  // The answer 4 is IDRETRY, which the first question must return below when a box is shown.
  SetSetting("/dialogs", R"([{"text": "disk busy", "answer": 4}])");

  // The message type carries the kind of message in its high bits and the MessageBox buttons in
  // its low bits, so one number asks both.
  const int abortRetryIgnore = handler(nullptr, INSTALLMESSAGE_ERROR | MB_ABORTRETRYIGNORE, L"disk busy");
  const int yesNoCancel = handler(nullptr, INSTALLMESSAGE_ERROR | MB_YESNOCANCEL, L"keep the file?");
  const auto boxes = winsim::user::RecordedMessageBoxes();
  // A silent run shows no box and takes the answer that gives up: abort where it is offered,
  // otherwise cancel.
  if (CommandLine::Instance().HasParam(L"/quiet")) {
    EXPECT_EQ(abortRetryIgnore, IDABORT);
    EXPECT_EQ(yesNoCancel, IDCANCEL);
    EXPECT_TRUE(boxes.empty());
  } else {
    EXPECT_EQ(abortRetryIgnore, IDRETRY);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, L"Installation error");
    // The type reaches the message box unchanged, with the bits for the kind of message still in
    // it.
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(INSTALLMESSAGE_ERROR | MB_ABORTRETRYIGNORE));
    EXPECT_EQ(boxes[1].text, L"keep the file?");
  }
  EXPECT_EQ(handler(nullptr, INSTALLMESSAGE_WARNING, L"careful"), IDOK) << "a warning goes on";
}

TEST_F(MsiInstallerTest, APackageOfVersionZeroIsLoggedVerbosely) {
  const std::filesystem::path logs = Host(GetLogDir());
  // The folder must exist beforehand, for the log to be written and for the listing below not to
  // throw.
  std::filesystem::create_directories(logs);
  MsiInstaller::EnableMSILog(L"quorvel-20-startup-20.0.10.3187-x64");  // the run has no log mode
  // The version in this name alone turns the log on; the package installed below is still
  // 20.0.10.3187.
  MsiInstaller::EnableMSILog(L"quorvel-20-startup-0.1-x64");
  MsiInstaller installer({});
  ASSERT_TRUE(installer.Install(Package(), {}, false));
  // Ends the logging before the file is read.
  MsiEnableLogW(0, nullptr, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(logs))
    names.push_back(entry.path().filename());
  // Exactly one file also shows that the first call above, for the version 20 name, started no
  // log.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("-install-quorvel-20-startup-0.1-x64.log")) << names[0];
  const std::string log = *winsim::hostfile::Read(logs / names[0]);
  EXPECT_NE(log.find("Action ended"), std::string::npos);
  EXPECT_EQ(log.find("Property(S):"), std::string::npos) << "no property dump in vmewuiarc";
}

// A cancel set before the start makes the next Install return false without starting, and is used
// up by that: the second Install on the same object goes through.
TEST_F(MsiInstallerTest, ACancelBeforeTheInstallIsConsumedByIt) {
  MsiInstaller installer({});
  installer.Cancel();
  EXPECT_FALSE(installer.Install(Package(), {}, false));
  EXPECT_FALSE(installer.IsStarted());
  EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));
  EXPECT_TRUE(installer.Install(Package(), {}, false));
  EXPECT_TRUE(IsUpgradeCodeInstalled(kMainX64));
}

TEST_F(MsiInstallerTest, APausedInstallWaitsAndACancelFromAnotherThreadRollsItBack) {
  // Manual-reset events stay signalled once set, so it does not matter whether the wait begins
  // before or after the signal.
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MsiInstaller installer([&](int percent) {
    // The report of 0 shows that the install is under way. It must arrive in spite of the pause,
    // or the wait below would never end.
    if (percent == 0) SetEvent(started);
  });
  // Set before the worker starts; otherwise the install could be over before the pause took hold.
  installer.Pause(true);
  // Stays -1 if neither outcome is reached. The worker writes it and the test reads it only after
  // the join, so it needs no lock.
  int code = -1;
  std::thread worker([&] {
    // An exception that left the thread's function would end the whole program, so the code is
    // carried out in a variable.
    try {
      installer.Install(Package(), {}, false);
      code = 0;
    } catch (const MSIInstaller::MsiError& e) {
      code = e.GetCode();
    }
    SetEvent(finished);
  });
  WaitForSingleObject(started, INFINITE);
  // A timeout of 0 only asks whether the event is set and does not wait.
  EXPECT_EQ(WaitForSingleObject(finished, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the pause holds the install";
  // The pause is not lifted first: the cancel has to get through to a paused install, or the join
  // would hang.
  installer.Cancel();
  worker.join();
  EXPECT_EQ(code, static_cast<int>(ERROR_INSTALL_USEREXIT));
  EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));
  // Unlike a cancel set before the start, one that ends a running install is not used up by it, so
  // the next Install on this object refuses.
  EXPECT_FALSE(installer.Install(Package(), {}, false)) << "the cancel stays pending for this object";
  CloseHandle(started);
  CloseHandle(finished);
}

TEST_F(MsiInstallerTest, FailuresArriveAsTheirExceptions) {
  std::string damaged = *winsim::hostfile::Read(MainPackage());
  const size_t cabinet = damaged.find("MSCF");
  ASSERT_NE(cabinet, std::string::npos);
  // Overwrites at most 280 bytes, from 120 to 399 after the cabinet's signature. The signature and
  // the database stay readable, so the install gets as far as the cabinet before it fails.
  for (size_t i = cabinet + 120; i < cabinet + 400 && i < damaged.size(); ++i) damaged[i] = '\x55';
  WriteFile(L"C:\\damaged.msi", damaged);

  const struct {
    std::string package;
    std::map<std::wstring, std::wstring> properties;
    // 1619 is the Windows Installer's own code for a package it cannot open, passed on as it is;
    // 16208 is the driver's code for an error message reported during the install.
    int code;
    std::string text;
  } cases[] = {
      {"C:\\missing.msi", {}, 1619, MSIInstaller::ErrorCodeToText(1619)},
      // The Windows Installer reports the unknown feature as an error without a retry.
      {Package(), {{L"ADDLOCAL", L"no_such_feature"}}, 16208, ""},
      {"C:\\damaged.msi", {}, 16208, ""},  // the cabinet error offers retry and cancel only
  };
  for (const auto& c : cases) {
    MsiInstaller installer({});
    try {
      installer.Install(c.package, c.properties, false);
      ADD_FAILURE() << c.package << ": no exception";
    } catch (const MSIInstaller::MsiError& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.package;
      if (!c.text.empty()) {
        EXPECT_EQ(e.GetText(), c.text);
      }
    }
    // Each failure must leave nothing installed; the next row and the repair below rely on that
    // too.
    EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));
  }
  try {
    // No install above succeeded, so the repair meets a product that Windows does not know.
    MsiInstaller::RepairPackage(machine().WindowsPath(MainPackage()));
    ADD_FAILURE() << "no exception";
  } catch (const MSIInstaller::MsiExecError& e) {
    EXPECT_EQ(e.GetCode(), static_cast<int>(ERROR_UNKNOWN_PRODUCT));
  }
}

// Text of a related product's registration and of the user's log mode on the uninstall's command line.
struct HostileUninstall {
  const char* name;
  std::wstring productName;  // written over the installed product's name
  std::wstring logMode;      // the user's "installlogmode"
  std::wstring extraArguments;
  bool removed;  // else a failure, the product left in place
};

// Takes only the parameter interface, because TestWithParam would bring in a second Test base
// beside the fixture's.
class UninstallLine : public MsiInstallerTest, public ::testing::WithParamInterface<HostileUninstall> {
 protected:
  static constexpr wchar_t kMainProduct[] = L"{05B02C44-461E-42F5-8B33-91285E5BBBE9}";
  // Upgrade code of the module whose package the test puts on the drive; finding it installed
  // would mean that msiexec had run a second command.
  static constexpr wchar_t kOcrX64[] = L"{4C525780-851C-4C70-A29C-0A23526F58F1}";

  // Returns void because ASSERT_EQ leaves the function with a plain return. A failure ends only
  // this helper, not the calling test.
  static void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text,
                       REGSAM view = 0) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the closing null: the text "*v" counts as 3 characters.
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  // The tokens of a command line: blanks outside double quotes separate.
  static std::vector<std::wstring> Tokens(const std::wstring& line) {
    std::vector<std::wstring> tokens;
    std::wstring token;
    bool quoted = false;
    for (const wchar_t c : line) {
      // The quotes stay in the token, so the test can see whether a path was quoted: /l*v "C:\a
      // b.log" gives two tokens, the second with its quotes.
      if (c == L'"') quoted = !quoted;
      if (!quoted && std::iswspace(c)) {
        if (!token.empty()) tokens.push_back(std::move(token));
        // A moved-from string has an unspecified value, so it is cleared before it collects the
        // next token.
        token.clear();
        continue;
      }
      token += c;
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
  }
};

TEST_P(UninstallLine, CarriesOneSafeLogOptionAndSucceedsOnlyWhenTheProductIsGone) {
  const HostileUninstall& c = GetParam();
  // The odd name is the point: some rows end in evil.msi, and the ".log" added to a log's name
  // would complete it to this file. If such text left its quotes, a real package would be there to
  // install.
  WriteFile(L"C:\\Users\\Public\\evil.msi.log",
            *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) +
                                    "/quorvel-20-ocr-module-20.0.10.3187-x64.msi"));
  SetValue(HKEY_CURRENT_USER, L"Software\\Quorvel 20", L"installlogmode", c.logMode);
  MsiInstaller installer({});
  ASSERT_TRUE(installer.Install(Package(), {{L"INSTALL_FOLDER", L""}}, true));
  // Done after the install, which writes the product's own name. Windows keeps the key under the
  // packed form of the product code, in the 64-bit view.
  SetValue(HKEY_LOCAL_MACHINE,
           L"SOFTWARE\\Classes\\Installer\\Products\\" + winsim::msi::PackGuid(kMainProduct), L"ProductName",
           c.productName, KEY_WOW64_64KEY);

  if (c.removed) {
    const UninstallResult removed = MsiInstaller::UnInstallByUpgradeCode(kMainX64, c.extraArguments);
    EXPECT_TRUE(removed.succeeded);
    EXPECT_FALSE(IsUpgradeCodeInstalled(kMainX64));
  } else {
    // Here msiexec is given arguments that leave the product in place. The uninstall must then
    // throw, since success means that the product is gone.
    EXPECT_THROW(MsiInstaller::UnInstallByUpgradeCode(kMainX64, c.extraArguments),
                 MSIInstaller::MsiExecError);
    EXPECT_TRUE(IsUpgradeCodeInstalled(kMainX64));
  }
  EXPECT_FALSE(IsUpgradeCodeInstalled(kOcrX64));

  std::vector<std::wstring> msiexecRuns;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L"msiexec") != std::wstring::npos)
      msiexecRuns.push_back(start.process.commandLine);
  ASSERT_EQ(msiexecRuns.size(), 1u);
  const std::vector<std::wstring> tokens = Tokens(msiexecRuns[0]);
  std::vector<size_t> logOptions;
  for (size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].rfind(L"/l", 0) == 0) logOptions.push_back(i);
  // A log mode with anything else in it is dropped as a whole, not cut down to its valid part: "v
  // /i C:\x.msi" gives no log option at all.
  const bool modeKept = c.logMode == L"*v";
  ASSERT_EQ(logOptions.size(), modeKept ? 1u : 0u) << msiexecRuns[0];
  if (!modeKept) return;
  EXPECT_EQ(tokens[logOptions[0]], L"/l*v");
  ASSERT_LT(logOptions[0] + 1, tokens.size());
  const std::wstring path = tokens[logOptions[0] + 1];
  // At least two characters, so that the first and the last quote cannot be the same one.
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path.front(), L'"');
  EXPECT_EQ(path.back(), L'"');
  const std::wstring folder = GetLogDir() + L"\\";
  ASSERT_EQ(path.rfind(L"\"" + folder, 0), 0u) << path;
  const std::wstring name = path.substr(folder.size() + 1, path.size() - folder.size() - 2);
  // The longest name has 98 characters: 19 for the time, 11 for "-uninstall-", 64 for the
  // product's name and 4 for ".log".
  EXPECT_LE(name.size(), 100u);
  // Backslashes are not among these characters, so the log lies directly in the log folder.
  EXPECT_EQ(name.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._-"),
            std::wstring::npos)
      << name;
}

// The first field becomes part of the test's name, where gtest allows only letters, digits and
// underscores, so it has no blanks.
INSTANTIATE_TEST_SUITE_P(
    Rows, UninstallLine,
    ::testing::Values(
        HostileUninstall{"QuotedName", L"x\" /i \"C:\\Users\\Public\\evil.msi", L"*v", L"", true},
        HostileUninstall{"NameWithBackslashes", L"..\\..\\..\\Windows\\System32\\evil", L"*v", L"", true},
        HostileUninstall{"LongName", std::wstring(300, L'n'), L"*v", L"", true},
        HostileUninstall{"ModeWithASwitch", L"Quorvel 20", L"v /i C:\\x.msi", L"", true},
        HostileUninstall{"ModeWithQuotes", L"Quorvel 20", L"v\" /qn /i \"C:\\Users\\Public\\evil.msi.log",
                         L"", true},
        HostileUninstall{"ModeWithALineBreak", L"Quorvel 20", L"v\r\n/i", L"", true},
        HostileUninstall{"ProductLeft", L"Quorvel 20", L"*v", L"/fp {05B02C44-461E-42F5-8B33-91285E5BBBE9}",
                         false}),
    [](const ::testing::TestParamInfo<HostileUninstall>& info) { return std::string(info.param.name); });

// Set returns the wrapper, so calls can be chained: 1 | 4 | 0 is 5, and a 0 changes nothing.
TEST(FlagsWrapper, SetOrsTheBitsIn) {
  flags_wrapper<unsigned> modules;
  EXPECT_EQ(modules.Set(1).Set(4).Set(0).Get(), 5u);
}

// The option needs a mode, a folder and a product name; if one is missing there is no option at
// all. It brings its own blank at both ends, so it can be put between other arguments as it is.
TEST(MsiexecLog, OptionNamesTheLogFile) {
  EXPECT_EQ(MsiexecLogOption(L"", L"C:\\logs", L"uninstall", L"Quorvel 20"), L"");
  EXPECT_EQ(MsiexecLogOption(L"*v", L"", L"uninstall", L"Quorvel 20"), L"");
  EXPECT_EQ(MsiexecLogOption(L"*v", L"C:\\logs", L"repair", L""), L"");
  const std::wstring option = MsiexecLogOption(L"*v", L"C:\\logs", L"uninstall", L"Quorvel 20");
  EXPECT_EQ(option.rfind(L" /l*v \"C:\\logs\\", 0), 0u);
  // The date here is only a sample. The time has a fixed width of 19 characters, so comparing
  // lengths works whenever the test runs.
  EXPECT_EQ(option.size(),
            std::wstring(L" /l*v \"C:\\logs\\2026.12.13_19.03.58-uninstall-Quorvel 20.log\" ").size());
  EXPECT_TRUE(option.ends_with(L"-uninstall-Quorvel 20.log\" "));

  // Other characters of a name become "_"; a name is cut to a length that keeps the path short.
  const std::wstring hostile =
      MsiexecLogOption(L"*v", L"C:\\logs", L"uninstall", L"x\" /i \"C:\\a\\evil.msi\r\n:*?<>|/");
  // Each replaced character gives one "_" and none is dropped: the nine after "evil.msi" become
  // nine underscores.
  EXPECT_TRUE(hostile.ends_with(L"-uninstall-x_ _i _C__a_evil.msi_________.log\" ")) << hostile;
  const std::wstring longName = MsiexecLogOption(L"*v", L"C:\\logs", L"repair", std::wstring(300, L'n'));
  EXPECT_TRUE(longName.ends_with(L"-repair-" + std::wstring(64, L'n') + L".log\" ")) << longName;
}

}  // namespace
}  // namespace TrelisInstaller

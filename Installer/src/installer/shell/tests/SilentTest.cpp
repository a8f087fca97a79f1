// Silent runs of the installer ("/quiet"), each test on a machine of its own:
// refusals, the install on a fresh machine of each architecture, update runs
// against the download server, reruns, the "/log" file each run leaves, and
// the runs that finish what an update or a removal ended part way left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/security.h>
#include <winsim/sync.h>
#include <winsim/testing/drives.h>
#include <winsim/testing/hostile_places.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "ModuleInstalled.h"
#include "TaskSwitch.h"
#include "config/JsonSettingsManager.h"
#include "config/ModulesInfo.h"
#include "integration/ProgramsAndFeatures.h"
#include "integration/ScheduledTask.h"
#include "msi/ProductQueries.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace installer_test {
namespace {

constexpr char kNew[] = "20.0.10.3187";
constexpr char kOld[] = "20.0.9.1";
constexpr wchar_t kLog[] = L"C:\\Logs\\silent.log";
constexpr char kTaskReady[] = "\\Corvanel Software\\Quorvel 20\\Installer updater\tReady";

std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kNew,
                        const std::string& arch = "x64") {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-" + arch + ".msi";
}

// The installed version of the module's x64 product; empty when none.
std::wstring InstalledVersion(tavr::ModulesConfiguration module) {
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(GetModulesInfo().at(module).x64UpgradeCode.c_str(), 0, 0, product) !=
      ERROR_SUCCESS)
    return L"";
  wchar_t version[64] = {};
  DWORD chars = 64;
  MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &chars);
  return version;
}

// The names Programs and Features lists: the Uninstall keys with a display
// name that are no system component, in each registry view of the machine.
std::vector<std::wstring> ListedPrograms(bool twoViews) {
  std::vector<std::wstring> names;
  for (const REGSAM view :
       twoViews ? std::vector<REGSAM>{KEY_WOW64_64KEY, KEY_WOW64_32KEY} : std::vector<REGSAM>{0}) {
    HKEY uninstall = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_READ | view, &uninstall) != ERROR_SUCCESS)
      continue;
    wchar_t sub[256];
    DWORD chars = 256;
    for (DWORD i = 0;
         RegEnumKeyExW(uninstall, i, sub, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, chars = 256) {
      HKEY entry = nullptr;
      if (RegOpenKeyExW(uninstall, sub, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) continue;
      wchar_t name[256] = {};
      DWORD bytes = sizeof name - sizeof(wchar_t);
      DWORD hidden = 0;
      DWORD size = sizeof hidden;
      const bool named = RegQueryValueExW(entry, L"DisplayName", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS;
      RegQueryValueExW(entry, L"SystemComponent", nullptr, nullptr, reinterpret_cast<BYTE*>(&hidden), &size);
      RegCloseKey(entry);
      if (named && hidden != 1) names.push_back(name);
    }
    RegCloseKey(uninstall);
  }
  return names;
}

class SilentTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    download_.Attach(machine());
    WriteFile(L"C:\\Logs\\keep", "");
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module);
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  // The installer's own signature verifies.
  void TrustTheBuild() { winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT)); }

  // The module's URL for machines of `arch` leads to its new package, signed
  // unless `tamper` changes a byte after signing.
  void Serve(tavr::ModulesConfiguration module, bool tamper = false, const std::string& arch = "x64") {
    ServeAs(module, PackageName(module, kNew, arch), PackageName(module, kNew, arch), tamper, arch);
  }
  // The module's URL leads to the file `name` that holds the built package `content`.
  void ServeAs(tavr::ModulesConfiguration module, const std::string& name, const std::string& content,
               bool tamper = false, const std::string& arch = "x64") {
    ServeReplying(module, name, content, {.tamper = tamper}, arch);
  }
  // The same, the file sent as `reply` says.
  void ServeReplying(tavr::ModulesConfiguration module, const std::string& name, const std::string& content,
                     const PackageReply& reply, const std::string& arch = "x64") {
    const std::filesystem::path file = temp_.path() / name;
    std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + content, file,
                               std::filesystem::copy_options::overwrite_existing);
    winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, "");
    download_.ServePackage("/" + arch + "/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), name,
                           file, reply);
  }

  // An earlier package installed and recorded as the installer does.
  void InstallEarlier(tavr::ModulesConfiguration module, const std::string& version) {
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(PackageName(module, version));
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" +
                                            PackageName(module, version)));
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                GetModulesInfo().at(module).name, path);
  }

  // The files of the product's data folder whose names end in `ending`.
  std::vector<std::string> DataFiles(const std::string& ending) const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(Host(L"C:\\ProgramData\\Quorvel 20\\Installation"))) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        names.push_back(name);
    }
    return names;
  }

  int RunQuiet(const std::wstring& arguments = L"") {
    return WinsimRun(L"\"" + Installer() + L"\" /quiet /log=" + kLog + L" " + arguments);
  }
  std::string LogFile() const {
    const auto bytes = winsim::hostfile::Read(Host(kLog));
    return bytes ? *bytes : "<no file>";
  }
  // The packages fetched from the server so far; with `name`, that package's only.
  int Downloads(const std::string& name = "") const {
    int count = 0;
    for (const auto& request : server_.Received())
      if (request.method == "GET" && request.target.rfind("/files/" + name, 0) == 0) ++count;
    return count;
  }
  // The module's package, served as Serve does, stops half way and the server holds the connection.
  void StallHalfWay(tavr::ModulesConfiguration module) {
    const std::string name = PackageName(module);
    winsim::testing::TestHttpServer::Reply reply;
    reply.body = *winsim::hostfile::Read(temp_.path() / name);
    reply.stallAfter = reply.body.size() / 2;
    server_.Serve("/files/" + name, reply);
  }
  static std::wstring Locale() {
    std::wstring locale;
    RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", locale);
    return locale;
  }

  DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  winsim::testing::TempDir temp_;
};

TEST_F(SilentTest, AnOldWindowsIsRefusedWithTheReasonInTheLog) {
  TrustTheBuild();
  SetSetting("/os", R"({"major":6,"minor":0,"build":6002})");
  EXPECT_EQ(RunQuiet(), 2);
  EXPECT_THAT(LogFile(), ::testing::StartsWith("The application can not be run on "));
  EXPECT_EQ(Locale(), L"");
  EXPECT_FALSE(Installed(tavr::Main));

  // A blank in place of "=" names no file, and the log says how to name one.
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet /log C:\\blank.txt"), 2);
  EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\blank.txt")));
  EXPECT_THAT(LogText(), ::testing::ContainsRegex("\\[W\\][^\n]*\"/log\" names no file")) << LogText();
}

TEST_F(SilentTest, AnInstallerWhoseSignatureDoesNotVerifyInstallsNothing) {
  EXPECT_EQ(RunQuiet(), 1);
  EXPECT_EQ(LogFile(), "Installer signature is invalid.");
  EXPECT_EQ(Locale(), L"");
}

TEST_F(SilentTest, ALogThatIsAFolderKeepsTheRunsCode) {
  TrustTheBuild();
  SetSetting("/os", R"({"major":6,"minor":0,"build":6002})");
  WriteFile(std::wstring(kLog) + L"\\inside", "");
  EXPECT_EQ(RunQuiet(), 2);
  EXPECT_THAT(LogText(), ::testing::HasSubstr("Failed to write"));
}

// A standard user made the data folder's "Installation" a junction to another
// product's folder before the first install: the run writes nothing there
// (its log folder is refused as well) and ends on the failure its "/log" file
// names.
TEST_F(SilentTest, AnInstallationFolderThatIsALinkIsNotWrittenThrough) {
  TrustTheBuild();
  const std::wstring other = L"C:\\Program Files\\Other Product";
  WriteFile(other + L"\\app-config.json", "the other product's");
  std::filesystem::create_directories(Host(L"C:\\ProgramData\\Quorvel 20"));
  ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\ProgramData\\Quorvel 20\\Installation", other.c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(RunQuiet(), 1620);
  EXPECT_EQ(LogFile(), "Unknown error<br>");
  EXPECT_EQ(ReadHostFile(Host(other + L"\\app-config.json")), "the other product's");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Host(other)))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("app-config.json"));
}

// The application's folder "plugins" swapped, while the install writes the product's files, for a link to a
// folder of the user's outside the machine's drives: the install fails and writes nothing there. Once the
// product is installed and the user swaps the folder again, the removal deletes nothing there either.
TEST_F(SilentTest, AFolderSwappedDuringTheInstallIsNotWrittenOrDeletedThrough) {
  using winsim::testing::HostilePlace;
  TrustTheBuild();
  const std::wstring plugins = L"C:\\Program Files\\Quorvel 20\\plugins";
  winsim::testing::PrepareHostilePlace(HostilePlace::FolderSwappedDuringInstall);
  const std::filesystem::path victim =
      winsim::testing::HostilePlaceVictim(HostilePlace::FolderSwappedDuringInstall);
  const std::vector<std::string> users = {victim.filename().string()};
  const auto entries = [](const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  };
  const std::string usersText = ReadHostFile(victim);

  EXPECT_EQ(RunQuiet(), 8) << LogText();
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(entries(victim.parent_path()), users);
  EXPECT_EQ(ReadHostFile(victim), usersText);

  // The user puts the folder back; the product installs, and the user swaps the folder again.
  SetSetting("/traps/swapForLink", "[]");
  std::filesystem::remove(Host(plugins));
  std::filesystem::remove(Host(plugins + L".moved"));
  ASSERT_EQ(RunQuiet(), 0) << LogText();
  ASSERT_TRUE(Installed(tavr::Main));
  std::filesystem::rename(Host(plugins), Host(plugins + L".moved"));
  ASSERT_TRUE(winsim::files::CreateJunction(plugins, machine().WindowsPath(victim.parent_path())));
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /uninstall=quiet"), 0) << LogText();
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(entries(victim.parent_path()), users);
  EXPECT_EQ(ReadHostFile(victim), usersText);
}

// A fresh machine of the row's architecture.
class FreshMachineTest : public SilentTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The task files of the machine's Task Scheduler library, relative to it.
  std::vector<std::string> Tasks() const {
    std::vector<std::string> tasks;
    const std::filesystem::path library = Host(L"C:\\Windows\\System32\\Tasks");
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(library, error), end; !error && it != end;
         it.increment(error))
      if (it->is_regular_file())
        tasks.push_back(std::filesystem::relative(it->path(), library).generic_string());
    return tasks;
  }
};

TEST_P(FreshMachineTest, ARunInstallsTheProductOfTheMachinesArchitectureAndARerunDownloadsNothing) {
  const std::string arch = GetParam();
  const bool x64 = arch == "x64";
  SetSetting("/architecture", "\"" + arch + "\"");
  TrustTheBuild();
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module, false, arch);
  // What a killed run's download left of a package is no package: the run removes it.
  const std::wstring stale = L"C:\\ProgramData\\Quorvel 20\\Installation\\quorvel-20-edit-module-20.0.1.5-" +
                             winsim::FromUtf8(arch) + L".msi.download";
  WriteFile(stale, "part of a package");
  ASSERT_EQ(RunQuiet(), 0) << LogText();
  EXPECT_FALSE(std::filesystem::exists(Host(stale)));
  // Each module's run ends before the next one's begins, Main's first.
  EXPECT_EQ(LogFile(),
            "main installing<br>InstallModule end<br>edit installing<br>InstallModule end<br>"
            "ocr installing<br>InstallModule end<br>");
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    const ModuleInfo& info = GetModulesInfo().at(module);
    SCOPED_TRACE(winsim::ToUtf8(info.name));
    EXPECT_TRUE(TrelisInstaller::IsUpgradeCodeInstalled(x64 ? info.x64UpgradeCode : info.x86UpgradeCode));
    EXPECT_FALSE(TrelisInstaller::IsUpgradeCodeInstalled(x64 ? info.x86UpgradeCode : info.x64UpgradeCode));
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), info.name, recorded);
    EXPECT_EQ(recorded, L"C:\\ProgramData\\Quorvel 20\\Installation\\" +
                            winsim::FromUtf8(PackageName(module, kNew, arch)));
    EXPECT_TRUE(std::filesystem::exists(Host(recorded)));
  }
  EXPECT_EQ(ListedPrograms(x64), std::vector<std::wstring>{L"Quorvel 20"});
  EXPECT_EQ(Tasks(), std::vector<std::string>{"Corvanel Software/Quorvel 20/Installer updater"});
  // Both parts of the installed configuration verify, as the next run checks them.
  nlohmann::json appConfig = nlohmann::json::parse(
      ReadHostFile(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json")), nullptr, false);
  ASSERT_TRUE(appConfig.contains("applicationSettings")) << appConfig.dump();
  JsonSettingsManager manager;
  EXPECT_TRUE(
      manager.VerifySignature(appConfig["applicationSettings"]["immutable"], BuildKey("immutable_part.der")));
  EXPECT_TRUE(manager.VerifySignature(appConfig["applicationSettings"]["mutable"], BuildKey("settings.der")));
  EXPECT_EQ(Downloads(), 3);
  // The run's options report reached analytics: the run's document, kept for a later delivery on this
  // isolated machine, names every option flag.
  const nlohmann::json kept = nlohmann::json::parse(
      ReadHostFile(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs\\installation-log.json")), nullptr,
      false);
  std::set<std::string> flags;
  if (kept.is_array() && !kept.empty())
    for (const auto& item : kept.back()["setup"]["event"].value("optionsInfo", nlohmann::json::array()))
      if (item.value("type", "") == "install-option") flags.insert(item.value("name", ""));
  EXPECT_EQ(flags,
            (std::set<std::string>{"Set Application As Default", "Create Desktop Shortcut",
                                   "Create Quick Launch ShortCut", "Enable update notification",
                                   "Run Application", "Mini Messenger", "Hibernate On Close",
                                   "Disable Notification System", "In App Tracking", "Check for updates"}))
      << kept;
  // Each download is reported with the version its package holds.
  std::map<std::string, std::string> downloaded;
  if (kept.is_array() && !kept.empty())
    for (const auto& item : kept.back()["setup"]["event"].value("download", nlohmann::json::array()))
      downloaded[item.value("name", "")] = item.value("version", "");
  EXPECT_EQ(downloaded, (std::map<std::string, std::string>{{"main", kNew}, {"edit", kNew}, {"ocr", kNew}}))
      << kept;

  EXPECT_EQ(RunQuiet(), 9) << LogText();
  EXPECT_EQ(Downloads(), 3);
}

INSTANTIATE_TEST_SUITE_P(Architectures, FreshMachineTest, ::testing::Values("x64", "x86"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(SilentTest, AnOutOfDateModuleIsReplacedAndTheCurrentMainIsUntouched) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::Edit, kOld);
  InstallEarlier(tavr::OCR, kNew);
  EXPECT_EQ(RunQuiet(), 0) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_EQ(LogFile(), "edit installing<br>InstallModule end<br>");
}

// An earlier edition's Links key is read once a run, however large its values:
// the download parameters and the run's analytics share that reading, so the
// value too long to be taken is told once.
TEST_F(SilentTest, AnEarlierEditionsLinksAreReadOnceARun) {
  TrustTheBuild();
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) InstallEarlier(module, kNew);
  HKEY links = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021\\Links", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &links, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, value] : {std::pair<std::wstring, std::wstring>{L"utm_source", L"mail"},
                                    {L"huge", std::wstring(1 << 20, L'h')}})
    EXPECT_EQ(RegSetValueExW(links, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  RegCloseKey(links);
  SetLogLevel(L"Debug");
  EXPECT_EQ(RunQuiet(), 9) << LogText();
  const std::string log = LogText();
  std::size_t told = 0;
  for (auto at = log.find("holds a value longer than 8192 characters"); at != std::string::npos;
       at = log.find("holds a value longer than 8192 characters", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << log;
}

TEST_F(SilentTest, AnUpdateRunAlsoInstallsTheRunsModulesThatAreMissing) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  // A second run started while this one downloads waits for it, and then has nothing left to do.
  std::future<int> second;
  server_.OnRequest([&](const winsim::testing::TestHttpServer::Request& request) {
    if (request.target == "/files/" + PackageName(tavr::Edit) && !second.valid())
      second = std::async(std::launch::async, [this] {
        return WinsimRun(L"\"" + Installer() + L"\" /quiet /log=C:\\Logs\\second.log");
      });
  });
  EXPECT_EQ(RunQuiet(), 0) << LogText();
  server_.OnRequest({});  // the server's threads no longer reach `second`
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(second.get(), 9) << LogText();
  EXPECT_TRUE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_EQ(LogFile(), "edit installing<br>InstallModule end<br>ocr installing<br>InstallModule end<br>");
  EXPECT_EQ(Locale(), L"en");
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe")));
  EXPECT_EQ(Downloads(), 2);
  // A removal of an earlier version, killed after it switched the update task
  // off, left the product in place; the next run switches the task on again.
  ASSERT_TRUE(SwitchTaskOff());
  ASSERT_THAT(Winsim({"schtasks", "/query"}), ::testing::Not(::testing::HasSubstr(kTaskReady)));
  // Nothing is left to do.
  EXPECT_EQ(RunQuiet(), 9);
  EXPECT_THAT(Winsim({"schtasks", "/query"}), ::testing::HasSubstr(kTaskReady));
}

// Waits up to two minutes for `done`; false when it never came.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Nothing of the product is on the machine: no module, entry, task or COM class.
void ExpectNothingOfTheProduct() {
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    EXPECT_FALSE(Installed(module)) << winsim::ToUtf8(GetModulesInfo().at(module).name);
  EXPECT_EQ(ListedPrograms(false), std::vector<std::wstring>{});
  EXPECT_FALSE(TrelisInstaller::HasTask());
  EXPECT_FALSE(TrelisInstaller::IsElevationEnabled());
}

// A quiet removal started while an install runs waits for the install to end, and then removes the whole
// product: both end with success and nothing is left half installed.
TEST_F(SilentTest, AQuietRemovalStartedDuringAnInstallWaitsForItAndRemovesEverything) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  std::future<int> removal;
  const auto removalEnded = [&removal] {
    return removal.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  server_.OnRequest([&](const winsim::testing::TestHttpServer::Request& request) {
    if (request.target != "/files/" + PackageName(tavr::Edit) || removal.valid()) return;
    removal = std::async(std::launch::async,
                         [this] { return WinsimRun(L"\"" + Installer() + L"\" /uninstall=quiet"); });
    // The download goes on once the removal waits for its turn, or has ended.
    EXPECT_TRUE(WaitUntil([&] {
      return removalEnded() ||
             LogText().find("Another installation runs on this machine") != std::string::npos;
    }));
  });
  EXPECT_EQ(RunQuiet(), 0) << LogText();
  server_.OnRequest({});  // the server's threads no longer reach `removal`
  ASSERT_TRUE(removal.valid());
  EXPECT_EQ(removal.get(), 0) << LogText();
  ExpectNothingOfTheProduct();
  EXPECT_FALSE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe")));
}

// A silent install started while a user has the installed copy's Modify pages open waits for the user's run,
// then ends with 18 having changed nothing; the user's window stays and its run goes on.
TEST_F(SilentTest, AnInstallStartedWhileAUserModifiesWaitsAndLeavesTheUsersRunAlone) {
  TrustTheBuild();
  ASSERT_EQ(RunQuiet(), 0) << LogText();
  const std::wstring copy = L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe";
  auto user = std::async(std::launch::async, [&copy] { return WinsimRun(L"\"" + copy + L"\" /modify"); });
  const EndsTheRun ends;
  const auto ended = [&user] {
    return user.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  };
  const auto page = WaitForWindowWith(copy, "#next", ended);
  ASSERT_TRUE(page.has_value()) << LogText();

  EXPECT_EQ(RunQuiet(), 18) << LogText();
  EXPECT_EQ(LogFile(), "Another installer is running.");
  EXPECT_FALSE(ended());
  EXPECT_TRUE(CanActIn(*page, "#next"));
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) EXPECT_TRUE(Installed(module));
}

// The installer copy that the entry and the task start, and the entry itself:
// a run that cannot make them fails, and the next run completes what is missing.
TEST_F(SilentTest, ARunThatCannotRegisterTheProductFailsAndTheNextRunCompletesIt) {
  TrustTheBuild();
  // Drive C: too small for the installer copy.
  constexpr std::uint64_t kLeft = 1 << 20;
  ASSERT_GT(std::filesystem::file_size(QUORVEL20_EXE), kLeft);
  winsim::testing::LeaveFreeOnDriveC(kLeft);
  EXPECT_EQ(RunQuiet(), 17) << LogText();
  EXPECT_EQ(LogFile(),
            "Cannot copy the installer to C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe<br>");
  EXPECT_FALSE(Installed(tavr::Main));
  EXPECT_EQ(ListedPrograms(true), std::vector<std::wstring>{});
  EXPECT_FALSE(TrelisInstaller::HasTask());

  // Room for the copy, but the entry cannot be written.
  SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"}])");
  SetSetting("/failures/registry", R"({"denyWrite":[
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20",
      "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20"]})");
  EXPECT_EQ(RunQuiet(), 17) << LogText();
  EXPECT_THAT(LogFile(),
              ::testing::EndsWith("<br>Cannot register the installation in Programs and Features<br>"));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_EQ(ListedPrograms(true), std::vector<std::wstring>{});

  SetSetting("/failures/registry", "{}");
  EXPECT_EQ(RunQuiet(), 9) << LogText();
  EXPECT_EQ(ListedPrograms(true), std::vector<std::wstring>{L"Quorvel 20"});
  EXPECT_THAT(Winsim({"schtasks", "/query"}), ::testing::HasSubstr(kTaskReady));
}

// The installation record, which repair and modify work from: a run that
// cannot write it fails, and the next run writes what it lacks.
TEST_F(SilentTest, TheNextRunCompletesAnInstallationRecordThatARunCouldNotWrite) {
  TrustTheBuild();
  SetSetting("/failures/registry", R"({"denyWrite":["HKLM\\SOFTWARE\\Quorvel 20\\Installation",
                                                 "HKLM\\SOFTWARE\\WOW6432Node\\Quorvel 20\\Installation"]})");
  EXPECT_EQ(RunQuiet(), 17) << LogText();
  EXPECT_THAT(LogFile(), ::testing::EndsWith("<br>Cannot write the installation record<br>"));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main"));

  SetSetting("/failures/registry", "{}");
  EXPECT_EQ(RunQuiet(), 9) << LogText();
  EXPECT_EQ(LogFile(), "Silent installation warning. Already up to date.<br>");
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                 GetModulesInfo().at(module).name, recorded);
    EXPECT_EQ(recorded,
              L"C:\\ProgramData\\Quorvel 20\\Installation\\" + winsim::FromUtf8(PackageName(module)));
  }
  std::wstring folder;
  RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"INSTALL_FOLDER", folder);
  EXPECT_EQ(folder, L"C:\\Program Files\\Quorvel 20");
}

// The application's request to update in the background: the tray only, to
// the end. An instance of the application that only waits for the update is
// ended, with a failure code, and holds nothing up: no page asks the user to
// close applications.
TEST_F(SilentTest, AnAutoUpdateRequestUpdatesTheInstalledModulesInTheBackground) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kOld);
  InstallEarlier(tavr::Edit, kOld);
  winsim::process::SimulatedProcess waiting;
  waiting.imagePath = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
  waiting.commandLine = L"\"C:\\Program Files\\Quorvel 20\\quorvel.exe\" --update-silent";
  const HANDLE background = winsim::process::StartSimulatedProcess(waiting);
  ASSERT_NE(background, nullptr);
  auto run = std::async(std::launch::async, [this] {
    return WinsimRun(L"\"" + Installer() + L"\" /app-update=1 /no-check-updates");
  });
  const auto ended = [&run] {
    return run.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
  };
  if (WaitForWindowWith(Installer(), "#atomatically-close", ended)) {
    ADD_FAILURE() << "the close-applications page came up\n" << LogText();
    winsim::testing::EndOtherProcesses();
  }
  EXPECT_EQ(run.get(), 0) << LogText();
  DWORD backgroundCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(background, &backgroundCode));
  EXPECT_EQ(backgroundCode, ERROR_PROCESS_ABORTED);
  CloseHandle(background);
  EXPECT_EQ(InstalledVersion(tavr::Main), winsim::FromUtf8(kNew));
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_FALSE(Installed(tavr::OCR));
  for (const auto module : {tavr::Main, tavr::Edit}) {
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                 GetModulesInfo().at(module).name, recorded);
    EXPECT_EQ(recorded,
              L"C:\\ProgramData\\Quorvel 20\\Installation\\" + winsim::FromUtf8(PackageName(module)));
    EXPECT_TRUE(std::filesystem::exists(Host(recorded)));
  }
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json")));
  EXPECT_TRUE(std::filesystem::exists(
      Host(L"C:\\Windows\\System32\\Tasks\\Corvanel Software\\Quorvel 20\\Installer updater")));
  EXPECT_THAT(LogText(), ::testing::HasSubstr("Install end: edit"));
}

TEST_F(SilentTest, ATamperedPackageFailsTheRunAndKeepsTheInstalledModule) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::OCR, kOld);
  Serve(tavr::OCR, true);
  EXPECT_EQ(RunQuiet(), 10) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::OCR), winsim::FromUtf8(kOld));
}

// Another module's package where Edit's is offered, under Edit's file name
// or its own: refused before anything is installed, and nothing of it is
// recorded or kept for the next run.
TEST_F(SilentTest, AnotherModulesPackageOfferedForEditIsRefused) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  const std::pair<std::string, std::string> offers[] = {{PackageName(tavr::Edit), PackageName(tavr::OCR)},
                                                        {PackageName(tavr::Main), PackageName(tavr::Main)}};
  for (const auto& [name, content] : offers) {
    SCOPED_TRACE(content + " as " + name);
    ServeAs(tavr::Edit, name, content);
    EXPECT_EQ(RunQuiet(), 10) << LogText();
    EXPECT_FALSE(Installed(tavr::Edit));
    EXPECT_FALSE(Installed(tavr::OCR));
    EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"edit"));
    EXPECT_EQ(DataFiles(".msi"), std::vector<std::string>{});
    EXPECT_EQ(DataFiles(".download"), std::vector<std::string>{});
  }
}

// A package that passed its checks but whose install fails goes with its
// record, so that the next run fetches it anew. The next module's download,
// which began while that install ran, ends there and leaves nothing.
TEST_F(SilentTest, APackageWhoseInstallFailsIsNotKept) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  // A file where Edit's folder goes fails Edit's install.
  WriteFile(L"C:\\Program Files\\Quorvel 20\\edit", "in the way");
  // OCR's package never arrives whole: only the end of the run stops its download.
  SetSetting("/network/stallSeconds", "3600");
  StallHalfWay(tavr::OCR);
  EXPECT_EQ(RunQuiet(), 8) << LogText();
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_FALSE(Installed(tavr::OCR));
  EXPECT_EQ(Downloads(PackageName(tavr::Edit)), 1);
  EXPECT_EQ(LogFile(), "edit installing<br>InstallModule end<br>");
  for (const wchar_t* module : {L"edit", L"ocr"})
    EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), module));
  EXPECT_EQ(DataFiles(".msi"), std::vector<std::string>{});
  EXPECT_EQ(DataFiles(".download"), std::vector<std::string>{});
}

// Another Windows Installer run holds the machine (its install mutex) when
// the run comes to install Main. A run that ends within the bound is waited
// for and the product installs whole; one that outlasts it fails the run,
// which leaves nothing registered for a product that is not there.
struct BusyInstallerCase {
  const char* name;
  // The machine's bound of the wait, in ms; empty for the product's own.
  const char* busyLimitMs;
  bool releasedOnceWaitedFor;
  int exitCode;
};

std::ostream& operator<<(std::ostream& out, const BusyInstallerCase& c) {
  return out << c.name;
}

class BusyInstallerTest : public SilentTest, public ::testing::WithParamInterface<BusyInstallerCase> {};

TEST_P(BusyInstallerTest, AnotherInstallIsWaitedForWithinTheBound) {
  const BusyInstallerCase& c = GetParam();
  TrustTheBuild();
  if (*c.busyLimitMs) SetSetting("/msi/busyLimitMs", c.busyLimitMs);
  const HANDLE install = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
  ASSERT_TRUE(install);
  auto run = std::async(std::launch::async, [this] { return RunQuiet(); });
  const EndsTheRun endsTheRun;
  bool waited = false;
  while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready && !waited)
    waited = LogText().find("Another Windows Installer run holds the machine") != std::string::npos;
  EXPECT_TRUE(waited) << LogText();
  if (c.releasedOnceWaitedFor) ReleaseMutex(install);
  const int code = run.get();
  CloseHandle(install);
  EXPECT_EQ(code, c.exitCode) << LogText();
  const bool installed = c.exitCode == 0;
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR})
    EXPECT_EQ(Installed(module), installed) << winsim::ToUtf8(GetModulesInfo().at(module).name);
  EXPECT_EQ(ListedPrograms(true),
            installed ? std::vector<std::wstring>{L"Quorvel 20"} : std::vector<std::wstring>{});
  EXPECT_EQ(TrelisInstaller::HasTask(), installed);
  EXPECT_EQ(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE,
                                       L"Software\\Classes\\CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}"),
            installed);
}

INSTANTIATE_TEST_SUITE_P(Runs, BusyInstallerTest,
                         ::testing::Values(BusyInstallerCase{"EndsWithinTheBound", "", true, 0},
                                           BusyInstallerCase{"OutlastsTheBound", "1500", false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// An auto-update ended, as a kill ends it, once it had removed the out-of-date
// Edit for Edit's new version: before the new Main went in, or after it. The
// next run that updates the product puts Edit back at the new version and
// leaves nothing to put back: the auto-update again, a silent run of an
// installer whose own modules are Main alone, or the update that the
// application asks of its user.
struct EndedUpdateCase {
  const char* name;
  const char* endsAt;    // the log line at which the auto-update ends
  const char* mainLeft;  // the version of Main that the ended run leaves
  const wchar_t* next;   // the next run's arguments
  std::vector<UserStep> user;
  bool mainAlone;  // the next run's installer installs Main alone
};

constexpr char kBeforeTheNewMain[] = "Removed the out-of-date module edit";
constexpr char kAfterTheNewMain[] = "Install end: main";
constexpr wchar_t kAutoUpdate[] = L"/app-update=1 /no-check-updates";
constexpr wchar_t kSilentRun[] = L"/quiet /log=C:\\Logs\\silent.log";
constexpr wchar_t kUpdateRequest[] = L"/app-update=0 /no-check-updates";

const EndedUpdateCase kEndedUpdateCases[] = {
    {"BeforeTheNewMainThenAutoUpdate", kBeforeTheNewMain, kOld, kAutoUpdate, {}, false},
    {"AfterTheNewMainThenAutoUpdate", kAfterTheNewMain, kNew, kAutoUpdate, {}, false},
    {"BeforeTheNewMainThenSilentRun", kBeforeTheNewMain, kOld, kSilentRun, {}, true},
    {"AfterTheNewMainThenSilentRun", kAfterTheNewMain, kNew, kSilentRun, {}, true},
    {"BeforeTheNewMainThenUpdateRequest",
     kBeforeTheNewMain,
     kOld,
     kUpdateRequest,
     {{"#Next", "#Next"}},
     false},
    {"AfterTheNewMainThenUpdateRequest", kAfterTheNewMain, kNew, kUpdateRequest, {{"#Next", "#Next"}}, false},
};

void PrintTo(const EndedUpdateCase& c, std::ostream* out) {
  *out << c.name;
}

class EndedUpdateTest : public SilentTest, public ::testing::WithParamInterface<EndedUpdateCase> {
 protected:
  static std::wstring ModulesToPutBack() {
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"Modules to put back",
                                 recorded);
    return recorded;
  }
  // The build's installer carrying a configuration whose modules are Main alone, signed again.
  std::wstring InstallerOfMainAlone() {
    const std::wstring path = InstallerWithConfiguration(
        SignedConfiguration([](nlohmann::ordered_json& d) {
          d["installerSettings"]["installComponents"]["modules"] = {{"main", 1}, {"edit", 0}, {"ocr", 0}};
        }).dump(2));
    winsim::trust::SignFile(Host(path), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    return path;
  }
};

TEST_P(EndedUpdateTest, TheNextRunPutsTheRemovedModuleBack) {
  const EndedUpdateCase& c = GetParam();
  TrustTheBuild();
  InstallEarlier(tavr::Main, kOld);
  InstallEarlier(tavr::Edit, kOld);
  const std::wstring next = c.mainAlone ? InstallerOfMainAlone() : Installer();
  SetSetting("/traps/endAtLogLine", nlohmann::json(c.endsAt).dump());
  ASSERT_EQ(WinsimRun(L"\"" + Installer() + L"\" " + kAutoUpdate), 137) << LogText();
  winsim::testing::EndOtherProcesses();
  EXPECT_EQ(InstalledVersion(tavr::Main), winsim::FromUtf8(c.mainLeft));
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_EQ(ModulesToPutBack(), L"edit");

  // A run that waits for its user beyond the steps fails instead.
  EXPECT_EQ(RunAsUser(L"\"" + next + L"\" " + c.next, next, c.user), 0) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::Main), winsim::FromUtf8(kNew));
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_FALSE(Installed(tavr::OCR));
  EXPECT_FALSE(
      RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"Modules to put back"));
}

INSTANTIATE_TEST_SUITE_P(Rows, EndedUpdateTest, ::testing::ValuesIn(kEndedUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorded module that is installed is back already (an update whose Main
// failed put the old Edit back): the next auto-update drops it from the
// record and, with nothing out of date, installs nothing.
TEST_F(SilentTest, AnAutoUpdateDropsARecordedModuleThatIsInstalled) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::Edit, kNew);
  ASSERT_TRUE(RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                          L"Modules to put back", L"edit"));
  EXPECT_EQ(RunAsUser(L"\"" + Installer() + L"\" /app-update=1 /no-check-updates", Installer(), {}), 9)
      << LogText();
  EXPECT_FALSE(
      RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"Modules to put back"));
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_EQ(Downloads(), 0);
}

// An auto-update that a module's refusal failed waits on its balloon; the
// error details page names the module's cause, and no module's detail
// claims the product is up to date. The run then ends with that module's
// code.
struct FailedAutoUpdateCase {
  const char* name;
  PackageReply editReply;
  int code;
  const char* detail;  // in Edit's error detail
};

const FailedAutoUpdateCase kFailedAutoUpdateCases[] = {
    {"EditRefusedByTheServer", {.status = 404}, 6, "Failed to download installation package."},
    {"EditsPackageTampered", {.tamper = true}, 10, "Signature is invalid."},
};

void PrintTo(const FailedAutoUpdateCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedAutoUpdateTest : public SilentTest, public ::testing::WithParamInterface<FailedAutoUpdateCase> {};

TEST_P(FailedAutoUpdateTest, TheErrorDetailsNameTheCause) {
  const FailedAutoUpdateCase& c = GetParam();
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::Edit, kOld);
  ServeReplying(tavr::Edit, PackageName(tavr::Edit), PackageName(tavr::Edit), c.editReply);
  auto run = std::async(std::launch::async, [this] {
    return WinsimRun(L"\"" + Installer() + L"\" /app-update=1 /no-check-updates");
  });
  const EndsTheRun endsTheRun;
  const auto ended = [&run] {
    return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  };
  ASSERT_TRUE(TakeSteps(Installer(), {{"#error-details", "#error-details"}}, ended)) << LogText();
  const auto details = WaitForWindowWith(Installer(), "#next", ended);
  ASSERT_TRUE(details.has_value()) << LogText();
  EXPECT_THAT(TextIn(*details, "edit").value_or("<none>"), ::testing::HasSubstr(c.detail));
  for (const char* module : {"main", "edit", "ocr"})
    EXPECT_THAT(TextIn(*details, module).value_or(""), ::testing::Not(::testing::HasSubstr("up to date")))
        << module;
  ClickIn(*details, "#next");
  ASSERT_EQ(run.wait_for(std::chrono::minutes(2)), std::future_status::ready) << LogText();
  EXPECT_EQ(run.get(), c.code) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedAutoUpdateTest, ::testing::ValuesIn(kFailedAutoUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A quiet removal ended, as a kill ends it, once it stopped the update task:
// the product stays with its task switched on, and nothing that an update
// left to put back comes back after the removal was asked for.
TEST_F(SilentTest, ARemovalEndedAtItsTaskStepLeavesTheTaskOnAndNothingToPutBack) {
  TrustTheBuild();
  SetLogLevel(L"Debug");
  InstallEarlier(tavr::Main, kNew);
  ASSERT_TRUE(TrelisInstaller::AddTask());
  ASSERT_TRUE(RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                          L"Modules to put back", L"edit"));
  SetSetting("/traps/endAtLogLine", "\"Stop task /check-updates\"");
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /uninstall=quiet /no-check-updates"), 137) << LogText();
  winsim::testing::EndOtherProcesses();
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_THAT(Winsim({"schtasks", "/query"}), ::testing::HasSubstr(kTaskReady));
  EXPECT_FALSE(
      RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"Modules to put back"));
}

// A removal of an earlier version, ended after it switched the update task
// off, left the product installed without scheduled checks: a run that finds
// the product installed switches the task on again, whatever the run's own
// outcome; without the product the task is left as it is. The auto-update
// finds nothing to do and ends by itself.
struct TaskOffCase {
  const char* name;
  const wchar_t* arguments;
  std::vector<UserStep> user;
  bool mainInstalled;
  int code;
  const char* taskAfter;
};

const TaskOffCase kTaskOffCases[] = {
    {"AutoUpdate", L"/app-update=1 /no-check-updates", {}, true, 9, "Ready"},
    {"ScheduledCheck", L"/check-updates", {}, true, 9, "Ready"},
    {"InteractiveStart",
     L"/no-check-updates",
     {{"#remove", nullptr}, {"#yes", "#yes"}, {"#finish", "#finish"}},
     true,
     0,
     "Ready"},
    {"ScheduledCheckWithoutTheProduct", L"/check-updates", {}, false, 9, "Disabled"},
};

void PrintTo(const TaskOffCase& c, std::ostream* out) {
  *out << c.name;
}

class TaskOffTest : public SilentTest, public ::testing::WithParamInterface<TaskOffCase> {};

TEST_P(TaskOffTest, ARunThatFindsTheProductInstalledSwitchesTheTaskOnAgain) {
  const TaskOffCase& c = GetParam();
  TrustTheBuild();
  if (c.mainInstalled) InstallEarlier(tavr::Main, kNew);
  ASSERT_TRUE(TrelisInstaller::AddTask());
  ASSERT_TRUE(SwitchTaskOff());
  const std::string task = "\\Corvanel Software\\Quorvel 20\\Installer updater\t";
  ASSERT_THAT(Winsim({"schtasks", "/query"}), ::testing::HasSubstr(task + "Disabled"));
  EXPECT_EQ(RunAsUser(L"\"" + Installer() + L"\" " + c.arguments, Installer(), c.user), c.code) << LogText();
  EXPECT_THAT(Winsim({"schtasks", "/query"}), ::testing::HasSubstr(task + c.taskAfter));
}

INSTANTIATE_TEST_SUITE_P(Rows, TaskOffTest, ::testing::ValuesIn(kTaskOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr wchar_t kRoot[] = L"C:\\ProgramData\\Quorvel 20";
// Owner Administrators; SYSTEM and the administrators may do all, the users read.
constexpr char kAdministratorsOnly[] = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";

// The owner and the access list of a file or folder as text ("O:BAD:P(A;;FA;;;SY)..."); the error when they
// cannot be read.
std::string OwnerAndList(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, parts, nullptr, nullptr,
                                                nullptr, nullptr, &descriptor);
      error != ERROR_SUCCESS)
    return "error " + std::to_string(error);
  LPWSTR text = nullptr;
  std::string described = "unconvertible";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text,
                                                           nullptr)) {
    described = winsim::ToUtf8(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return described;
}

// What the standard user gets when they give themselves every right on the folder, the first step of
// renaming what it holds: ERROR_SUCCESS for its owner.
DWORD TakeOverAsTheUser(const std::wstring& folder) {
  PSID user = nullptr;
  if (!ConvertStringSidToSidW(winsim::Machine::Current().UserSid().c_str(), &user)) return GetLastError();
  alignas(DWORD) BYTE list[256];
  const bool made = InitializeAcl(reinterpret_cast<PACL>(list), sizeof list, ACL_REVISION) &&
                    AddAccessAllowedAceEx(reinterpret_cast<PACL>(list), ACL_REVISION,
                                          OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, user);
  LocalFree(user);
  if (!made) return GetLastError();
  winsim::Machine::Current().SetSetting("/isAdmin", "false");
  std::wstring name = folder;
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, reinterpret_cast<PACL>(list), nullptr);
  winsim::Machine::Current().SetSetting("/isAdmin", "true");
  return error;
}

// A standard user made the data folder before an administrator's run: every elevated run gives it owner
// Administrators and the administrators' protected list, so that its maker can no longer rename what it holds
// (the installer copy's folder, which the uninstall entry and the update task start elevated); a run
// without elevation leaves it as it is.
struct UsersRootCase {
  const char* name;
  const wchar_t* arguments;
  bool elevated;
  int code;
  bool installs;  // the installer copy's folder is made, the administrators' own too
};

const UsersRootCase kUsersRootCases[] = {
    {"QuietInstall", L"/quiet /log=C:\\Logs\\silent.log", true, 0, true},
    {"ScheduledCheck", L"/check-updates", true, 9, false},
    {"ScheduledCheckOfAStandardUser", L"/check-updates", false, 9, false},
};

void PrintTo(const UsersRootCase& c, std::ostream* out) {
  *out << c.name;
}

class UsersRootTest : public SilentTest, public ::testing::WithParamInterface<UsersRootCase> {};

TEST_P(UsersRootTest, AnElevatedRunMakesTheDataFolderTheAdministratorsOwn) {
  const UsersRootCase& c = GetParam();
  TrustTheBuild();
  winsim::testing::PrepareHostilePlace(winsim::testing::HostilePlace::RootMadeByUser);
  const std::string usersOwn = OwnerAndList(kRoot);
  ASSERT_EQ(usersOwn.rfind("O:" + winsim::ToUtf8(machine().UserSid()) + "D:P(", 0), 0u) << usersOwn;
  if (!c.elevated) SetSetting("/isAdmin", "false");
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" " + c.arguments), c.code) << LogText();
  SetSetting("/isAdmin", "true");
  if (!c.elevated) {
    EXPECT_EQ(OwnerAndList(kRoot), usersOwn);
    return;
  }
  EXPECT_EQ(OwnerAndList(kRoot), kAdministratorsOnly);
  EXPECT_EQ(TakeOverAsTheUser(kRoot), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OwnerAndList(kRoot), kAdministratorsOnly);
  if (c.installs) {
    EXPECT_EQ(OwnerAndList(std::wstring(kRoot) + L"\\Installation"), kAdministratorsOnly);
  }
}

// A standard user put a junction to a folder of theirs at the data folder's name: an elevated run cannot make
// the folder the administrators' own, writes nothing through the junction and ends, saying why.
TEST_F(SilentTest, ADataFolderThatIsALinkEndsTheElevatedRun) {
  TrustTheBuild();
  const std::wstring elsewhere = L"C:\\Users\\User\\Documents\\Elsewhere";
  WriteFile(elsewhere + L"\\keep.txt", "the user's own file");
  ASSERT_TRUE(winsim::files::CreateJunction(kRoot, elsewhere));
  EXPECT_EQ(RunQuiet(), 1620);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Host(elsewhere)))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("keep.txt"));
  EXPECT_FALSE(Installed(tavr::Main));
  std::vector<std::wstring> records;
  for (const winsim::eventlog::Record& record : winsim::eventlog::ReadRecords())
    if (record.type == EVENTLOG_ERROR_TYPE)
      records.insert(records.end(), record.strings.begin(), record.strings.end());
  EXPECT_THAT(records,
              ::testing::ElementsAre(L"The data folder C:\\ProgramData\\Quorvel 20 cannot be made the "
                                     L"administrators' own: C:\\ProgramData\\Quorvel 20: a link or "
                                     L"junction; the run ends"));
}

INSTANTIATE_TEST_SUITE_P(Rows, UsersRootTest, ::testing::ValuesIn(kUsersRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace installer_test

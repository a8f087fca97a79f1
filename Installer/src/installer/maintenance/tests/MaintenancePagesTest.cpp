// The installed product changed, repaired and removed as a user does it: a
// fresh machine gets Main, Edit and OCR from the quiet installation against
// the download server, then Quorvel20.exe is started by `winsim run` and its
// pages are driven through the window automation until the run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "MaintenanceFixture.h"
#include "config/ModulesInfo.h"
#include "integration/FeatureMaker.h"
#include "integration/ScheduledTask.h"
#include "msi/ProductQueries.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using TrelisInstaller::kPlugin;
using TrelisInstaller::kProgram;
using TrelisInstaller::kVersion;

constexpr wchar_t kInstallFolder[] = L"C:\\Program Files\\Quorvel 20";
constexpr wchar_t kConvertFeature[] = L"C:\\Program Files\\Quorvel 20\\plugins\\convert_feature.dat";
constexpr wchar_t kShellFeature[] = L"C:\\Program Files\\Quorvel 20\\plugins\\context_menu_feature.dat";
constexpr wchar_t kEditFile[] = L"C:\\Program Files\\Quorvel 20\\edit\\edit.dat";
constexpr wchar_t kUserFile[] = L"C:\\Program Files\\Quorvel 20\\notes.txt";
constexpr wchar_t kOptions[] = L"C:\\Users\\User\\AppData\\Roaming\\Quorvel 20\\settings\\app_options.json";
constexpr wchar_t kDataRoot[] = L"C:\\ProgramData\\Quorvel 20";
constexpr wchar_t kComponents[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
constexpr wchar_t kInstallerClass[] = L"CLSID\\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}";

bool Installed(tavr::ModulesConfiguration module) {
  return TrelisInstaller::IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
}

std::wstring Recorded(tavr::ModulesConfiguration module) {
  std::wstring path;
  RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                               GetModulesInfo().at(module).name, path);
  return path;
}

// The key exists and holds a value or a subkey, in either registry view.
bool KeyExists(HKEY root, const std::wstring& path) {
  for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
    DWORD subkeys = 0, values = 0;
    const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                            &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys + values > 0) return true;
  }
  return false;
}

// The product's PDF-creation application, running from its folder: the run
// lists it on the close-applications page, where the user chooses to close
// it by hand.
HANDLE StartCreationApp() {
  winsim::process::SimulatedProcess app;
  app.imagePath = L"C:\\Program Files\\Quorvel 20\\tessel-app.exe";
  return winsim::process::StartSimulatedProcess(app);
}

// Writes an empty string value `name` into the HKLM key (64-bit view).
void SetValue(const std::wstring& path, const std::wstring& name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  RegCloseKey(key);
}

// The names of the files below `folder`, relative to it, sorted.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

class MaintenancePagesTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    download_.Attach(machine());
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module);
    ASSERT_EQ(WinsimRun(L"\"" + Installer() + L"\" /quiet"), 0) << LogText();
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) ASSERT_TRUE(Installed(module)) << LogText();
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  // The module's name leads to its signed package.
  void Serve(tavr::ModulesConfiguration module) {
    const std::string name = TrelisInstaller::PackageName(module);
    const std::string path = "/files/" + name;
    download_.server().Redirect("/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), 302, path);
    const fs::path file = temp_.path() / name;
    fs::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + name, file, fs::copy_options::overwrite_existing);
    winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    winsim::testing::TestHttpServer::Reply reply;
    reply.body = *winsim::hostfile::Read(file);
    download_.server().Serve(path, reply);
  }

  // Quorvel20.exe started with `arguments` while a user takes `steps` in its windows; the exit code.
  int RunAsUser(const std::wstring& arguments, const std::vector<UserStep>& steps) {
    return installer_test::RunAsUser(L"\"" + Installer() + L"\" " + arguments, Installer(), steps);
  }

  // The product's shortcuts in the users' folders.
  std::vector<std::string> Shortcuts() const {
    std::vector<std::string> links;
    for (const std::string& file : FilesIn(Host(L"C:\\Users")))
      if (file.ends_with("Quorvel 20.lnk")) links.push_back(file);
    return links;
  }

  DownloadServer download_;
  winsim::testing::TempDir temp_;
};

// The removal, from the welcome page (REMOVE, NEXT, FINISH) or quiet: nothing
// of the product is left but what belongs to the user.
struct RemovalRow {
  const char* name;
  const wchar_t* arguments;
  std::vector<UserStep> steps;
  bool creationAppRuns;  // the close-applications page lists it
};

void PrintTo(const RemovalRow& row, std::ostream* out) {
  *out << row.name;
}

class RemovalTest : public MaintenancePagesTest, public ::testing::WithParamInterface<RemovalRow> {};

TEST_P(RemovalTest, LeavesOnlyTheUsersItems) {
  WriteFile(kOptions, R"({"General": {"Application previous version": "19.1", "theme": "dark"}})");
  WriteFile(kUserFile, "the user's own");
  SetValue(L"Software\\Quorvel 20\\Settings", L"#1");
  SetValue(L"Software\\Quorvel 20\\Drives", L"OneDrive");
  ASSERT_TRUE(TrelisInstaller::HasTask());
  ASSERT_FALSE(Shortcuts().empty());
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, TrelisInstaller::GetUninstallKeyPath()));
  ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kInstallerClass));
  const HANDLE app = GetParam().creationAppRuns ? StartCreationApp() : nullptr;

  EXPECT_EQ(RunAsUser(GetParam().arguments, GetParam().steps), 0) << LogText();
  if (app) CloseHandle(app);

  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) EXPECT_FALSE(Installed(module));
  EXPECT_EQ(FilesIn(Host(kInstallFolder)), std::vector<std::string>{"notes.txt"});
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\main"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey()));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, TrelisInstaller::GetUninstallKeyPath()));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kComponents));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kInstallerClass));
  EXPECT_FALSE(TrelisInstaller::HasTask());
  EXPECT_TRUE(Shortcuts().empty());
  // What the running installer held goes with the next start of Windows. The
  // temporary folders' clean-up, started by the removal's last step, runs
  // beside it and may open its own log there once the folder has gone: an
  // empty one, as such a run logs nothing at Info.
  winsim::files::CarryOutPendingRenames();
  for (const std::string& file : FilesIn(Host(kDataRoot))) {
    EXPECT_EQ(file.rfind("Installation/logs/", 0), 0u) << file;
    EXPECT_EQ(fs::file_size(Host(kDataRoot) / file), 0u) << file;
  }
  // The user's options, records and settings stay.
  EXPECT_EQ(json::parse(*winsim::hostfile::Read(Host(kOptions))),
            json::parse(R"({"General": {"theme": "dark"}})"));
  EXPECT_EQ(*winsim::hostfile::Read(Host(kUserFile)), "the user's own");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Settings"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Drives"));
  EXPECT_TRUE(
      RegistryWrapper::ValueExist(HKEY_CURRENT_USER, GetInstallationRegistryKey(), L"Desktop Shortcut"));
}

INSTANTIATE_TEST_SUITE_P(Runs, RemovalTest,
                         ::testing::Values(RemovalRow{"FromTheWelcomePage",
                                                      L"",
                                                      {{"#remove", "#remove"},
                                                       {"#next", "#next"},
                                                       {".header-text[status=remove]", "#atomatically-close"},
                                                       {"#atomatically-close:not(:checked)", "#next"},
                                                       {"#finish", "#finish"}},
                                                      true},
                                           RemovalRow{"Quiet", L"/uninstall=quiet", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Welcome page, REPAIR: a deleted program file and registry value come back,
// a file the user changed stays as it is; the page that lists the running
// PDF-creation application heads the repair.
TEST_F(MaintenancePagesTest, RepairFromTheWelcomePageBringsBackWhatWentAndKeepsAChangedFile) {
  ASSERT_TRUE(DeleteFileW(kProgram));
  ASSERT_TRUE(TrelisInstaller::DeleteModuleVersionValue(L"main"));
  WriteFile(kPlugin, "changed");
  const HANDLE app = StartCreationApp();

  EXPECT_EQ(RunAsUser(L"", {{"#repair", "#repair"},
                            {".header-text[status=repair]", "#atomatically-close"},
                            {"#atomatically-close:not(:checked)", "#next"},
                            {"#run", "#close"}}),
            0)
      << LogText();

  CloseHandle(app);

  EXPECT_TRUE(PathFileExistsW(kProgram));
  EXPECT_EQ(TrelisInstaller::ModuleVersionValue(L"main"), winsim::FromUtf8(kVersion));
  EXPECT_EQ(*winsim::hostfile::Read(Host(kPlugin)), "changed");
  for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) EXPECT_TRUE(Installed(module));
}

// "/modify" twice: Edit unticked goes with its files, key and record, and
// ticked again comes back; Main's integrations follow their boxes (the quiet
// installation installed them all). French chosen in the language list
// translates the page at once and is kept for the user.
TEST_F(MaintenancePagesTest, ModifyTakesEditOutAndBringsItBack) {
  ASSERT_TRUE(PathFileExistsW(kConvertFeature));
  ASSERT_TRUE(PathFileExistsW(kShellFeature));
  // A server started by COM that no client takes an object of (its client
  // went while it started) ends by itself and leaves the run to Modify.
  SetSetting("/com/classObjectTimeoutMs", "2000");
  auto orphan =
      std::async(std::launch::async, [this] { return WinsimRun(L"\"" + Installer() + L"\" -Embedding"); });
  const EndsTheRun endsTheOrphan;
  ASSERT_EQ(orphan.wait_for(std::chrono::minutes(2)), std::future_status::ready) << LogText();
  EXPECT_EQ(orphan.get(), 0) << LogText();
  EXPECT_NE(LogText().find("No client took an object within 2000 ms, the server ends"), std::string::npos)
      << LogText();
  auto run =
      std::async(std::launch::async, [this] { return WinsimRun(L"\"" + Installer() + L"\" /modify"); });
  const EndsTheRun ends;
  const auto ended = [&run] {
    return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
  };
  const auto page = WaitForWindowWith(Installer(), "#language-select > option[value='1']", ended);
  ASSERT_TRUE(page.has_value()) << LogText();
  EXPECT_EQ(TextIn(*page, "next"), std::string("NEXT"));
  ClickIn(*page, "#language-select > option[value='1']");
  EXPECT_EQ(TextIn(*page, "next"), std::string("SUIVANT"));
  EXPECT_TRUE(TakeSteps(Installer(),
                        {{"#edit-option", "#edit-option"},
                         {"#convert-option", "#convert-option"},
                         {"#next", "#next"},
                         {"#run", "#close"}},
                        ended));
  EXPECT_EQ(run.get(), 0) << LogText();
  std::wstring locale;
  RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", locale);
  EXPECT_EQ(locale, L"fr");
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_EQ(Recorded(tavr::Edit), L"");
  EXPECT_FALSE(PathFileExistsW(kEditFile));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\edit"));
  EXPECT_FALSE(PathFileExistsW(kConvertFeature));
  EXPECT_TRUE(PathFileExistsW(kShellFeature));
  EXPECT_TRUE(Installed(tavr::Main));
  EXPECT_TRUE(Installed(tavr::OCR));

  EXPECT_EQ(RunAsUser(L"/modify", {{"#edit-option", "#edit-option"},
                                   {"#convert-option", "#convert-option"},
                                   {"#windows-shell-integration", "#windows-shell-integration"},
                                   {"#next", "#next"},
                                   {"#run", "#close"}}),
            0);
  EXPECT_TRUE(Installed(tavr::Edit));
  EXPECT_NE(Recorded(tavr::Edit), L"");
  EXPECT_TRUE(PathFileExistsW(kEditFile));
  EXPECT_EQ(TrelisInstaller::ModuleVersionValue(L"edit"), winsim::FromUtf8(kVersion));
  EXPECT_TRUE(PathFileExistsW(kConvertFeature));
  EXPECT_FALSE(PathFileExistsW(kShellFeature));
  EXPECT_TRUE(Installed(tavr::OCR));
}

}  // namespace
}  // namespace installer_test

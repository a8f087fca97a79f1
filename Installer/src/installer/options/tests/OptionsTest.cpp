/*
 * Builds the installer options directly on a simulated machine and checks what they take from the
 * configuration, the switches, the registry and the app_options.json file, and what they write
 * back. Construction does much of the work under test: it loads the proxy record, protects a clear
 * password and stores the install folder, so registry and files must be prepared before Make. The
 * tests then read the registry or the file again to see the effect. Damaged or hostile input must
 * lead to defaults and leave the file as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/text.h>

#include "InstallerRun.h"
#include "log/testing/LogCapture.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"

namespace TrelisInstaller::Options {
namespace {

using installer_test::SignedConfiguration;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr wchar_t kAppOptions[] =
    L"C:\\Users\\User\\AppData\\Roaming\\Quorvel 20\\settings\\app_options.json";

// Keeps the command line and settings alive beside the options that Make hands out, and holds the
// registry and file helpers the tests share.
class OptionsTest : public winsim::testing::MachineTest {
 protected:
  // Options of the shipped configuration under "Quorvel20.exe ARGUMENTS".
  std::unique_ptr<OptionsImpl> Make(const std::wstring& arguments = L"") {
    // Each call replaces the objects that earlier options were built from, so the tests call
    // nothing on older options once Make has run again.
    commandLine_ = std::make_unique<CommandLine>(L"Quorvel20.exe " + arguments);
    settings_ = std::make_unique<InstallerSettingsImpl>(*commandLine_, SignedConfiguration().dump());
    return std::make_unique<OptionsImpl>(*commandLine_, *settings_);
  }
  void Install(const char* fixture) {
    // Imports a registry picture of an installed product instead of running an installation. The
    // fixture must exist, as the result of the read is dereferenced at once.
    winsim::regfile::Import(*winsim::hostfile::Read(std::string(QUORVEL_MSI_FIXTURES) + "/" + fixture),
                            KEY_WOW64_64KEY);
  }
  void StoreInstallFolder(const std::wstring& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null, as REG_SZ data requires.
    RegSetValueExW(key, L"INSTALL_FOLDER", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  // Gives "-" when the key or the value is missing, which keeps that case apart from a stored
  // empty string.
  std::wstring StoredInstallFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return L"-";
    wchar_t value[512] = {};
    // Holds back one character of the zeroed buffer, so the text stays terminated even if the
    // stored data has no null.
    DWORD size = sizeof value - sizeof(wchar_t);
    const LSTATUS status =
        RegQueryValueExW(key, L"INSTALL_FOLDER", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : L"-";
  }
  // Gives "-" for a file that cannot be read, which cannot be confused with JSON content.
  std::string AppOptions() { return winsim::hostfile::Read(Host(kAppOptions)).value_or("-"); }

  std::unique_ptr<CommandLine> commandLine_;
  std::unique_ptr<InstallerSettingsImpl> settings_;
};

TEST_F(OptionsTest, ToolRunsGetEmptyOptions) {
  for (const wchar_t* arguments : {L"/regserver", L"/unregserver", L"/call-rescan-plugins"}) {
    // The file holds a usable proxy on purpose: an empty ip below shows that a tool run does not
    // take it over.
    WriteFile(kAppOptions, R"({"Proxy": {"ip": "10.0.0.1", "Use Proxy Server": true}})");
    const auto options = Make(arguments);
    EXPECT_EQ(options->GetInstallFolder(), L"");
    EXPECT_EQ(options->GetOptionFlags(), 0u);
    EXPECT_EQ(options->GetProxyInfo()->ip, "");
    EXPECT_FALSE(IsOptionsInitialised());
    options->Cleanup();
  }
}

TEST_F(OptionsTest, StartFromTheConfigurationAndTheSwitches) {
  const auto options = Make(L"/desktop_shortcut=no /enable_drives=no /installlogmode=voicewarmup");
  EXPECT_TRUE(IsOptionsInitialised());
  EXPECT_EQ(options->GetOptionFlags(), (2u | 8 | 16 | 32 | 64 | 128 | 512 | 1024));
  EXPECT_EQ(options->GetModules(), tavr::Main | tavr::Edit | tavr::OCR);
  // Without the Office switch the bit 0x4000000 is absent; compare the probe test of a fresh
  // machine.
  EXPECT_EQ(options->GetModulesFeatures(), (ModuleFeatureBits{{L"main", 0xC0C080}}));
  const PropertyMap main = options->GetModulesMsiProperties().at(L"main");
  // The switch's "no" is turned into "0". ENABLE_CONNECTS, not named by a switch, stays empty, but
  // ENABLE_GOOGLE_DRIVE is "0" without one.
  EXPECT_EQ(main.at(L"ENABLE_DRIVES"), L"0");
  EXPECT_EQ(main.at(L"ENABLE_CONNECTS"), L"");
  EXPECT_EQ(main.at(L"ENABLE_GOOGLE_DRIVE"), L"0");
  EXPECT_EQ(options->GetInstallLogMode(), L"voicewarmup");
  EXPECT_EQ(options->GetExtraMode(), ExtraMode_t::Plain);
  // No value means that nothing was decided, which is different from the explicit false set below.
  EXPECT_FALSE(options->GetRunAppAfterUpdate().has_value());
  EXPECT_EQ(options->GetEstimatedSize(), 105);
  options->SetRunAppAfterUpdate(false);
  EXPECT_EQ(options->GetRunAppAfterUpdate(), std::optional<bool>(false));
  options->ClearModules();
  EXPECT_EQ(options->GetModules(), tavr::None);
  options->Cleanup();
  EXPECT_FALSE(IsOptionsInitialised());
}

TEST_F(OptionsTest, InstallLogModeFromTheUsersValue) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvel 20", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring mode = L"*vx";
  RegSetValueExW(key, L"installlogmode", 0, REG_SZ, reinterpret_cast<const BYTE*>(mode.c_str()),
                 static_cast<DWORD>((mode.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  // The user's registry value is used only if the switch is absent: the next line still has *vx in
  // the registry and gets v.
  EXPECT_EQ(Make()->GetInstallLogMode(), L"*vx");
  EXPECT_EQ(Make(L"/installlogmode=v")->GetInstallLogMode(), L"v");
}

// Anything but the log mode letters drops the whole mode, whichever source it came from.
TEST_F(OptionsTest, InstallLogModeWithOtherCharactersIsDropped) {
  // Each value breaks the rule in its own way: a blank with more arguments, a quote, a line break,
  // a capital letter. The last consists of permitted characters up to the final question mark, and
  // still nothing of it is kept.
  for (const std::wstring mode : {L"v /i C:\\x.msi", L"v\" /qn /i \"C:\\Users\\Public\\evil.msi", L"v\r\n",
                                  L"*V", L"iwearucmopvx+!*?"}) {
    SCOPED_TRACE(winsim::ToUtf8(mode));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvel 20", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"installlogmode", 0, REG_SZ, reinterpret_cast<const BYTE*>(mode.c_str()),
                   static_cast<DWORD>((mode.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    EXPECT_EQ(Make()->GetInstallLogMode(), L"");
  }
  // The switch's value as the command-line parser gives it (lower-cased, up to the first blank).
  for (const wchar_t* mode : {L"v;calc", L"v<x", L"*v&x"}) {
    SCOPED_TRACE(winsim::ToUtf8(mode));
    EXPECT_EQ(Make(std::wstring(L"/installlogmode=") + mode)->GetInstallLogMode(), L"");
  }
  // The same characters without the question mark pass in full. The registry still holds the last
  // rejected value, which does not get in the way of a valid switch.
  EXPECT_EQ(Make(L"/installlogmode=iwearucmopvx+!*")->GetInstallLogMode(), L"iwearucmopvx+!*");
}

TEST_F(OptionsTest, InstallFolder) {
  // Only this stored folder exists on disk; C:\Gone\Quorvel 20 deliberately does not.
  fs::create_directories(Host(L"C:\\Apps\\Quorvel 20"));
  struct Case {
    const char* fixture;    // null: nothing installed
    const wchar_t* stored;  // null: no value
    const wchar_t* folder;
    const wchar_t* storedAfter;
  };
  const wchar_t* kDefault = L"C:\\Program Files\\Quorvel 20";
  // A stored folder counts only if the product is installed and the folder exists. Row two has no
  // product and row four no folder, so both fall back to the default, which also replaces the
  // stored value. In row three the folder is accepted and returned with a trailing backslash,
  // while the registry keeps it without one.
  const Case cases[] = {
      {nullptr, nullptr, kDefault, kDefault},
      {nullptr, L"C:\\Apps\\Quorvel 20", kDefault, kDefault},
      {"main-x64.reg", L"C:\\Apps\\Quorvel 20", L"C:\\Apps\\Quorvel 20\\", L"C:\\Apps\\Quorvel 20"},
      {"main-x86.reg", L"C:\\Gone\\Quorvel 20", kDefault, kDefault},
      {"main-x86.reg", L"", kDefault, kDefault},
      {"main-x86.reg", nullptr, kDefault, kDefault},
  };
  for (const Case& c : cases) {
    // Removes both the installed product and the stored folder, since each row leaves its state,
    // including the value written by the options, to the next.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Installer");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20");
    if (c.fixture) Install(c.fixture);
    if (c.stored) StoreInstallFolder(c.stored);
    const auto options = Make();
    const std::string name =
        std::string(c.fixture ? c.fixture : "-") + " " + (c.stored ? winsim::ToUtf8(c.stored) : "-");
    EXPECT_EQ(options->GetInstallFolder(), c.folder) << name;
    // The folder passed to the packages must be the very text GetInstallFolder returns, trailing
    // backslash included.
    EXPECT_EQ(options->GetCommonMsiProperties(),
              (PropertyMap{{L"ARPSYSTEMCOMPONENT", L"1"}, {L"INSTALL_FOLDER", c.folder}}))
        << name;
    EXPECT_EQ(StoredInstallFolder(), c.storedAfter) << name;
  }
}

TEST_F(OptionsTest, FlagNamesModuleNamesAndVerifyPeer) {
  EXPECT_EQ(OptionFlagName(1024), "Check for updates");
  EXPECT_EQ(OptionFlagName(8), "Create Quick Launch ShortCut");
  // A name belongs to exactly one bit: 1 has none, 3 is two bits, 2048 lies above the last named
  // bit and 0 is no bit.
  for (std::uint32_t bit : {1u, 3u, 2048u, 0u}) EXPECT_EQ(OptionFlagName(bit), "") << bit;
  EXPECT_EQ(GetModuleNames(tavr::Main | tavr::OCR), (std::set<std::wstring>{L"Main", L"Ocr"}));
  EXPECT_TRUE(GetModuleNames(tavr::None).empty());

  // Without a stored value verification is on.
  EXPECT_TRUE(IsVerifyPeer());
  // The value is read as signed: -1 is stored as 0xFFFFFFFF and still switches verification off,
  // so only values above zero keep it on.
  for (const auto& [value, verify] :
       {std::pair{0, false}, std::pair{-1, false}, std::pair{1, true}, std::pair{7, true}}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\settings", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD data = static_cast<DWORD>(value);
    RegSetValueExW(key, L"Verify Peer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
    EXPECT_EQ(IsVerifyPeer(), verify) << value;
  }
}

// Only a REG_DWORD can switch verification off: bytes of another type are not read as a number.
TEST_F(OptionsTest, VerifyPeerOfAnotherTypeKeepsVerificationOn) {
  // All rows hold zero bytes or a text zero, so only the type decides. The text is built with an
  // explicit length of 4, the size of a DWORD; without it the string would end at the first null.
  // The last row is the counter-check that a real DWORD of 0 does switch off.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
    bool verify;
  } cases[] = {
      {"binary 00", REG_BINARY, std::string(1, '\0'), true},
      {"binary 00 00", REG_BINARY, std::string(2, '\0'), true},
      {"text 0", REG_SZ, std::string("0\0\0\0", 4), true},
      {"qword 0", REG_QWORD, std::string(8, '\0'), true},
      {"dword 0", REG_DWORD, std::string(4, '\0'), false},
  };
  // The same value is overwritten each time with its type, so no row depends on the one before.
  for (const auto& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\settings", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Verify Peer", 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                   static_cast<DWORD>(c.bytes.size()));
    RegCloseKey(key);
    EXPECT_EQ(IsVerifyPeer(), c.verify) << c.name;
  }
}

TEST_F(OptionsTest, ProxyRecordOfAppOptions) {
  // No file exists yet, so the record is empty and the proxy is off.
  const auto none = Make();
  EXPECT_EQ(none->GetProxyInfo()->ip, "");
  EXPECT_FALSE(none->GetProxyInfo()->useProxy);
  none->SetProxyInfo(
      std::make_shared<ProxyInfo>(ProxyInfo{"proxy.test", "3128", "anna", "s3cret", true, true}));
  none->SaveProxy();
  // The password is stored protected only; "pass" stays, empty.
  nlohmann::json written = nlohmann::json::parse(AppOptions());
  EXPECT_TRUE(written["Proxy"]["protected pass"].is_string());
  EXPECT_EQ(AppOptions().find("s3cret"), std::string::npos) << AppOptions();
  // The protected text cannot be predicted, so it is replaced by a fixed mark and the rest can be
  // compared character by character.
  written["Proxy"]["protected pass"] = "-";
  EXPECT_EQ(written.dump(4), R"({
    "Proxy": {
        "Proxy Server Requires Authentification": true,
        "Use Proxy Server": true,
        "ip": "proxy.test",
        "pass": "",
        "port": "3128",
        "protected pass": "-",
        "user": "anna"
    }
})");
  // The file is readable and writable for its owner only, with nothing granted to group or others.
  EXPECT_EQ(fs::status(Host(kAppOptions)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Saving an empty password has to remove the protected one of the previous save, or the old
  // password would return at the next start.
  none->SetProxyInfo(std::make_shared<ProxyInfo>(ProxyInfo{"proxy.test", "3128", "anna", "", true, false}));
  none->SaveProxy();
  EXPECT_FALSE(nlohmann::json::parse(AppOptions())["Proxy"].contains("protected pass"))
      << "no password, no blob";

  WriteFile(kAppOptions, R"({"General": {"Application previous version": "19.1", "theme": "dark"},
                             "Proxy": {"ip": "10.0.0.1", "port": "8080", "extra": 1}, "z": [1]})");
  const auto options = Make();
  const auto loaded = options->GetProxyInfo();
  EXPECT_EQ(loaded->ip, "10.0.0.1");
  EXPECT_EQ(loaded->port, "8080");
  EXPECT_FALSE(loaded->useProxy);
  // The application changes its own members in between; they survive.
  WriteFile(kAppOptions, R"({"General": {"Application previous version": "19.1", "theme": "light"},
                             "Proxy": {"ip": "10.0.0.1", "extra": 1}, "z": [1]})");
  // The save merges the record into the file as it is now, not as it was loaded: port, gone from
  // the file in between, returns as 8080 from memory, while theme "light" and the unknown members
  // stay. ClearPreviousAppVersion then takes out its single member.
  options->SaveProxy();
  options->ClearPreviousAppVersion();
  const auto saved = nlohmann::json::parse(AppOptions());
  EXPECT_EQ(saved["General"], (nlohmann::json{{"theme", "light"}}));
  EXPECT_EQ(saved["Proxy"]["extra"], 1);
  EXPECT_EQ(saved["Proxy"]["port"], "8080");
  EXPECT_EQ(saved["z"], nlohmann::json::array({1}));
}

// A password found in clear (an earlier installer's file) is taken once and
// stored protected at once; what is protected opens for this user only.
TEST_F(OptionsTest, APasswordInClearIsStoredProtectedAtOnce) {
  WriteFile(kAppOptions, R"({"General": {"theme": "dark"},
                             "Proxy": {"user": "anna", "pass": "s3cret", "extra": 1}})");
  LogCapture log;
  // Loading alone rewrites the file; SaveProxy is not called in this test.
  EXPECT_EQ(Make()->GetProxyInfo()->pass, "s3cret");
  const nlohmann::json written = nlohmann::json::parse(AppOptions());
  EXPECT_EQ(AppOptions().find("s3cret"), std::string::npos) << AppOptions();
  EXPECT_EQ(written["Proxy"]["pass"], "");
  EXPECT_TRUE(written["Proxy"]["protected pass"].is_string());
  EXPECT_EQ(written["Proxy"]["extra"], 1);
  EXPECT_EQ(written["General"], (nlohmann::json{{"theme", "dark"}}));
  EXPECT_EQ(Make()->GetProxyInfo()->pass, "s3cret") << "from the protected member";

  // Another program writes a new password in clear: it wins over the protected one.
  nlohmann::json changed = written;
  // Now the file has both a clear and a protected password. The new one must be taken, and the
  // clear text emptied again.
  changed["Proxy"]["pass"] = "n3w";
  WriteFile(kAppOptions, changed.dump());
  EXPECT_EQ(Make()->GetProxyInfo()->pass, "n3w");
  EXPECT_EQ(nlohmann::json::parse(AppOptions())["Proxy"]["pass"], "");
  EXPECT_EQ(log.Text().find("s3cret"), std::string::npos) << "never logged";
  EXPECT_EQ(log.Text().find("n3w"), std::string::npos) << "never logged";

  // Another user's SID makes the protected password unreadable. Only the password is lost: the
  // user name is still loaded and a single warning is logged.
  SetSetting("/userSid", R"("S-1-5-21-1004336348-1177238915-682003330-1002")");
  LogCapture other;
  const auto options = Make();
  EXPECT_EQ(options->GetProxyInfo()->pass, "");
  EXPECT_EQ(options->GetProxyInfo()->user, "anna");
  EXPECT_EQ(other.Count("[W]"), 1u) << other.Text();
}

TEST_F(OptionsTest, AppOptionsThatCannotTakeTheRecordStayUnchanged) {
  struct Case {
    const char* name;
    std::string content;
    ProxyInfo record;
  };
  // In the first two rows the file itself cannot take the record: one is cut-off JSON, the other
  // has a string where an object is needed. In the third the file is sound but the record's user
  // is not valid UTF-8 and cannot be written as JSON. In each case the old content must survive in
  // full.
  const Case cases[] = {
      {"not JSON", "{\"Proxy\": {\"ip\": ", ProxyInfo{"a", "1", "u", "p", true, true}},
      {"Proxy a string", R"({"Proxy": "off"})", ProxyInfo{"a", "1", "u", "p", true, true}},
      {"user not UTF-8", R"({"Proxy": {}})", ProxyInfo{"a", "1", "\xff\xfeuser", "p", true, true}},
  };
  for (const Case& c : cases) {
    WriteFile(kAppOptions, c.content);
    const auto options = Make();
    EXPECT_EQ(options->GetProxyInfo()->ip, "") << c.name;
    options->SetProxyInfo(std::make_shared<ProxyInfo>(c.record));
    options->SaveProxy();
    // This second kind of write must hold back too; with the valid file there is simply no version
    // to remove.
    options->ClearPreviousAppVersion();
    EXPECT_EQ(AppOptions(), c.content) << c.name;
  }
}

// Runs the options tests' setup once for each kind of hostile file that the simulator offers.
class HostileAppOptions : public OptionsTest,
                          public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever stands in the file's place gives no proxy, is said once and is
// never replaced by a save.
TEST_P(HostileAppOptions, GiveNoProxyAndAreNotOverwritten) {
  // The planted content names a working proxy, so the empty ip below proves that it was not used.
  winsim::testing::MakeHostileFile(GetParam(), Host(kAppOptions), 1u << 20,
                                   R"({"Proxy": {"ip": "10.0.0.1", "port": "8080"}})");
  // This kind needs more than a prepared file: the folder is exchanged for a link by a trap, which
  // has to be set before the options are built.
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(kAppOptions));
  // symlink_status looks at the entry itself and does not follow a link, so a link replaced by a
  // plain file would show as a changed type.
  const auto kind = fs::symlink_status(Host(kAppOptions)).type();
  LogCapture log;
  const auto options = Make();
  EXPECT_EQ(options->GetProxyInfo()->ip, "");
  // Counted before the save, so the one error comes from loading.
  EXPECT_EQ(log.Count("[E]"), 1u) << log.Text();
  options->SetProxyInfo(std::make_shared<ProxyInfo>(ProxyInfo{"a", "1", "u", "p", true, true}));
  options->SaveProxy();
  EXPECT_EQ(fs::symlink_status(Host(kAppOptions)).type(), kind);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileAppOptions, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

TEST_F(OptionsTest, CachedModulePackage) {
  // The package name contains the version, so it must be set before the lookup. The instance is
  // shared by the process, hence the Cleanup at the end.
  OptionsImpl::Instance().SetAppVersionText(L"20.0.10.3187");
  // The path is returned only if the file exists: the same call is empty here and gives the full
  // path once the package is written. A cached edit package does not answer for the main module.
  EXPECT_EQ(GetCachedModuleMsiPath(tavr::Edit), L"");
  const std::wstring package =
      L"C:\\ProgramData\\Quorvel 20\\Installation\\quorvel-20-edit-module-20.0.10.3187-x64.msi";
  WriteFile(package, "package");
  EXPECT_EQ(GetCachedModuleMsiPath(tavr::Edit), package);
  EXPECT_EQ(GetCachedModuleMsiPath(tavr::Main), L"");
  OptionsImpl::Instance().Cleanup();
}

}  // namespace
}  // namespace TrelisInstaller::Options

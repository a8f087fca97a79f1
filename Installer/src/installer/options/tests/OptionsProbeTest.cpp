/*
 * Runs a probe program on a simulated Windows machine and compares the JSON it prints with the
 * options state expected from switches, registry, files and installed packages. A test first
 * prepares the machine, then starts the probe with its switches, and checks the reply and, where
 * it matters, the files and log left behind. The order counts, because the probe reads the machine
 * as it stands when it starts. The ADDLOCAL cases are a table run through one parameterised body.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/text.h>

#include "InstallerRun.h"
#include "WriterTraps.h"

namespace {

using nlohmann::json;

// Adds the probe call to the shared installer fixture. The options are built in the probe's own
// run, so a test sees them only through the JSON reply and what is left on the machine.
class OptionsProbeTest : public installer_test::InstallerTest {
 protected:
  json Probe(const std::string& arguments = "") {
    // The probe's Windows path is resolved against the current machine, so this must be called
    // while the fixture's machine is in place.
    const std::string probe = winsim::ToUtf8(winsim::Machine::Current().WindowsPath(OPTIONS_PROBE));
    int code = -1;
    // The quotes keep a probe path with blanks together as one argument. The switches follow
    // unquoted, so one string can carry several of them.
    const std::string out = installer_test::Winsim({"run", "\"" + probe + "\" " + arguments}, &code);
    EXPECT_EQ(code, 0) << out;
    // Exceptions are off in the parser: output that is not JSON gives a discarded value, and the
    // exit code check above has already shown the output if the run failed.
    return json::parse(out, nullptr, false);
  }
};

TEST_F(OptionsProbeTest, StartUpStateOfAFreshMachine) {
  const json state = Probe("/quiet /desktop_shortcut=no /enable_connects=0 /enable_msoffice_features");
  EXPECT_EQ(state["valid"], true);
  // Of the bits from 2 to 1024 only 4 and 256 are missing here. OptionsTest expects the same mask
  // for a run that also passes /desktop_shortcut=no.
  EXPECT_EQ(state["optionFlags"], 2 | 8 | 16 | 32 | 64 | 128 | 512 | 1024);
  EXPECT_EQ(state["showFlags"], 1);
  EXPECT_EQ(state["modules"], 7);
  // 0x4C0C080 is the 0xC0C080 that OptionsTest expects without /enable_msoffice_features, plus the
  // bit 0x4000000. The whole map is compared, so a module other than main with feature bits would
  // fail the test.
  EXPECT_EQ(state["moduleFeatures"], (json{{"main", 0x4C0C080}}));
  // ENABLE_CONNECTS takes the 0 of its switch, while ENABLE_DRIVES, which no switch names here,
  // stays empty. Empty and "0" are thus different states, and a change must not merge them.
  EXPECT_EQ(state["moduleProperties"]["main"]["ENABLE_CONNECTS"], "0");
  EXPECT_EQ(state["moduleProperties"]["main"]["ENABLE_EVERNOTE"], "0");
  EXPECT_EQ(state["moduleProperties"]["main"]["ENABLE_DRIVES"], "");
  EXPECT_EQ(state["installFolder"], "C:\\Program Files\\Quorvel 20");
  EXPECT_EQ(state["commonProperties"],
            (json{{"ARPSYSTEMCOMPONENT", "1"}, {"INSTALL_FOLDER", "C:\\Program Files\\Quorvel 20"}}));
  EXPECT_EQ(state["logDir"], "C:\\ProgramData\\Quorvel 20\\Installation\\logs");
  EXPECT_EQ(state["uiLanguage"], 0);
  EXPECT_EQ(state["proxy"]["ip"], "");
  EXPECT_EQ(state["configChanged"], false);
  EXPECT_FALSE(LogText().empty());
}

TEST_F(OptionsProbeTest, UserLanguageAndNoCommonApplicationData) {
  SetSetting("/locale/user", "1036");
  // Makes the lookup of folder 35, common application data, fail. The log directory then starts at
  // the drive root: C:\ProgramData\Quorvel 20 becomes C:\Quorvel 20, with the same folders below
  // it.
  SetSetting("/failures/SHGetFolderPathW", "[35]");
  const json state = Probe();
  EXPECT_EQ(state["uiLanguage"], 1);
  EXPECT_EQ(state["logDir"], "C:\\Quorvel 20\\Installation\\logs");
}

// The record read at start, its password found in clear and stored
// protected, then saved; neither write goes through what a hostile user
// planted beside the file.
TEST_F(OptionsProbeTest, SavedProxyRecord) {
  const wchar_t* path = L"C:\\Users\\User\\AppData\\Roaming\\Quorvel 20\\settings\\app_options.json";
  WriteFile(path, R"({"Proxy": {"ip": "10.1.1.1", "port": "3128", "user": "anna", "pass": "s3cret",
                      "Use Proxy Server": true}, "Other": 1})");
  // The traps and the probe get the same temporary name. A name chosen at random by the probe
  // could not be known beforehand, and nothing could be planted where the writer is going to work.
  const installer_test::WriterTraps traps(path, 30, L"00000000deadbeef");
  const json state = Probe("/probe-save-proxy /probe-temporary-name=00000000deadbeef");
  traps.ExpectIntact();
  // The comparison covers the whole object, so the reply must not carry the password.
  // requiresAuthentication is false because the file has no such member, and the save then writes
  // that false out.
  EXPECT_EQ(state["proxy"], (json{{"ip", "10.1.1.1"},
                                  {"port", "3128"},
                                  {"user", "anna"},
                                  {"useProxy", true},
                                  {"requiresAuthentication", false}}));
  const json saved = json::parse(installer_test::ReadHostFile(Host(path)));
  EXPECT_EQ(saved["Other"], 1);
  EXPECT_EQ(saved["Proxy"]["pass"], "");
  EXPECT_TRUE(saved["Proxy"]["protected pass"].is_string());
  // Searches the raw text and not just the "pass" member, so a clear password left anywhere in the
  // file is found.
  EXPECT_EQ(installer_test::ReadHostFile(Host(path)).find("s3cret"), std::string::npos);
  EXPECT_EQ(saved["Proxy"]["Proxy Server Requires Authentification"], false);
  EXPECT_EQ(LogText().find("s3cret"), std::string::npos);
}

// One row of the ADDLOCAL table. An empty registry text means that nothing is imported, and an
// empty package name means that the probe is given a path with no file behind it. The feature bits
// reach the probe through a switch, not through detection.
struct AddLocalCase {
  const char* name;
  const char* architecture;
  unsigned features;
  const char* registry;
  const char* package;
  const char* addLocal;
};

// Word stands under WOW6432Node and Outlook in the native branch, which is what makes one a 32-bit
// and the other a 64-bit program on an x64 machine.
constexpr char kOffice[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Word\"=\"C:\\\\Office\\\\WINWORD.EXE\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Outlook\"=\"C:\\\\Office\\\\OUTLOOK.EXE\"\r\n";
constexpr char kBrowsers[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n\"Version\"=\"9.11\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mozilla\\Mozilla Firefox]\r\n\"CurrentVersion\"=\"115.0 (x64 "
    "en-US)\"\r\n";

// Joins the probe fixture with the table rows, so each row runs on a machine of its own.
class AddLocalTest : public OptionsProbeTest, public testing::WithParamInterface<AddLocalCase> {};

TEST_P(AddLocalTest, OfTheMainModule) {
  const AddLocalCase& c = GetParam();
  // The setting takes JSON text, hence the added quotes around the architecture.
  SetSetting("/architecture", std::string("\"") + c.architecture + "\"");
  if (*c.registry) {
    // The import goes through the 64-bit view, so WOW6432Node in a key path has to be spelled out
    // to reach the 32-bit branch.
    winsim::regfile::Import(c.registry, KEY_WOW64_64KEY);
    // The Office registry values point at these two paths, so something must stand there for the
    // entries to lead to a file.
    WriteFile(L"C:\\Office\\WINWORD.EXE", "MZ");
    WriteFile(L"C:\\Office\\OUTLOOK.EXE", "MZ");
  }
  // "none.msi" is never written, so a row without a package exercises the path where the package
  // cannot be opened.
  const std::wstring package = L"C:\\Packages\\" + winsim::FromUtf8(*c.package ? c.package : "none.msi");
  if (*c.package)
    WriteFile(package, installer_test::ReadHostFile(std::string(QUORVEL_PACKAGES_DIR) + "/" + c.package));
  const json state = Probe("/probe-main-features=" + std::to_string(c.features) +
                           " /probe-msi-properties=main /probe-package=" + winsim::ToUtf8(package));
  // Compared as one string, so the order of the features and their repetitions count too.
  EXPECT_EQ(state["msiProperties"]["ADDLOCAL"], c.addLocal);
  EXPECT_EQ(state["msiProperties"]["SET_AS_DEFAULT_APPLICATION"], "1");
  EXPECT_EQ(state["msiProperties"]["INSTALL_FOLDER"], state["installFolder"]);
}

// With 0x4000000 | 0x1 | 0x10 on x64, the 32-bit Word gives word_feature and word_feature_x86,
// while the 64-bit Outlook gives outlook_feature alone. msoffice_feature stands before each of the
// two and is not reduced to one. The x86 row uses the x64 package, yet gets no _x86 names. When
// the package does not open, the selected bits have no effect: the list equals that of
// x64_nothing_selected.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddLocalTest,
    testing::Values(
        AddLocalCase{"x86_nothing_selected", "x86", 0, "", "quorvel-20-startup-20.0.10.3187-x86.msi",
                     "product_feature,browsers_feature,plugin_feature"},
        AddLocalCase{"x64_nothing_selected", "x64", 0, "", "quorvel-20-startup-20.0.10.3187-x64.msi",
                     "product_feature,browsers_feature,feature_x86,browsers_feature_x86,plugin_feature"},
        AddLocalCase{"x64_32bit_Word_64bit_Outlook", "x64", 0x4000000 | 0x1 | 0x10, kOffice,
                     "quorvel-20-startup-20.0.10.3187-x64.msi",
                     "product_feature,msoffice_feature,word_feature,browsers_feature,msoffice_feature,"
                     "outlook_feature,feature_x86,msoffice_feature_x86,word_feature_x86,browsers_feature_x86,"
                     "plugin_feature"},
        AddLocalCase{"x86_browsers_and_the_x64_packages_features", "x86", 0x20 | 0x80 | 0x4000, kBrowsers,
                     "quorvel-20-startup-20.0.10.3187-x64.msi",
                     "viewer_ie_feature,viewer_firefox_feature,viewer_preview_handler_feature,"
                     "context_menu_feature,product_feature,browsers_feature,ie_feature,plugin_feature"},
        AddLocalCase{"x64_package_that_does_not_open", "x64", 0x4000000 | 0x1 | 0x20 | 0x4000, kOffice, "",
                     "product_feature,browsers_feature,feature_x86,browsers_feature_x86,plugin_feature"}),
    [](const testing::TestParamInfo<AddLocalCase>& info) { return std::string(info.param.name); });

TEST_F(OptionsProbeTest, BrowserVersionsThatCount) {
  // IE "9.11" sets 0x20 and Firefox "115.0" sets 0x40. "11.0" is judged by its leading 1 and fails
  // where "6" passes; Firefox "2.0" and "abc" do not count. 0x8080 is present in every row.
  const struct {
    const char* ie;
    const char* firefox;
    unsigned main;
  } cases[] = {
      {"9.11", "115.0", 0x8080 | 0x20 | 0x40},
      {"11.0", "2.0", 0x8080},   // the first character of the IE version counts
      {"6", "", 0x8080 | 0x20},  // an empty Firefox version ends the detection
      {"", "abc", 0x8080},
  };
  // A 32-bit machine has a single registry view, so the import without view flags and the probe
  // meet at the same keys.
  SetSetting("/architecture", "\"x86\"");
  for (const auto& c : cases) {
    // Each row sets both values, so it overwrites the previous row and needs no cleanup. An empty
    // string is stored as an empty value, not left out.
    winsim::regfile::Import(std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                                        "\"Version\"=\"") +
                                c.ie +
                                "\"\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mozilla\\Mozilla Firefox]\r\n"
                                "\"CurrentVersion\"=\"" +
                                c.firefox + "\"\r\n",
                            0);
    const json state = Probe();
    EXPECT_EQ(state["availableMain"], c.main) << c.ie << " " << c.firefox;
    // Only the browser bits pass the mask 0x60: the first row gives 0x7800060, the second
    // 0x7800000 and the third 0x7800020.
    EXPECT_EQ(state["availableCreate"], (0x7800000 | (c.main & 0x60))) << c.ie << " " << c.firefox;
  }
}

TEST_F(OptionsProbeTest, AnInstalledMainModuleGivesItsFeatures) {
  const std::wstring package = L"C:\\Packages\\quorvel-20-startup-20.0.10.3187-x64.msi";
  WriteFile(package, installer_test::ReadHostFile(std::string(QUORVEL_PACKAGES_DIR) +
                                                  "/quorvel-20-startup-20.0.10.3187-x64.msi"));
  // Installs the package with three features left out, so the probe starts on a machine where the
  // main module is present in part. ASSERT stops here, since the checks below mean nothing without
  // the installation.
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"REMOVE=word_feature,word_feature_x86,viewer_ie_feature"),
            ERROR_SUCCESS);
  const json state = Probe("/probe-msi-properties=edit /probe-package=C:\\Packages\\none.msi");
  EXPECT_EQ(state["installedModulesAtStart"], 1);
  EXPECT_EQ(state["appVersion"], "20.0.10.3187");
  // 0x7C0C0FF without 0x1 is 0x7C0C0FE. Leaving out both Word features clears their bit, while
  // leaving out viewer_ie_feature does not clear 0x20.
  EXPECT_EQ(state["moduleFeatures"]["main"], 0x7C0C0FF & ~0x1u);
  EXPECT_EQ(state["moduleProperties"]["main"]["ENABLE_SHELL_PREVIEW"], "1");
  EXPECT_FALSE(state["msiProperties"].contains("ADDLOCAL")) << "only the main module has features";
}

}  // namespace

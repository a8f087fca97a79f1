// The options report: the analytics names of the run's choices as this
// machine allows them, their display text, and the items that reach the
// setup-log service once per run.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include <winsim/reg_file.h>

#include "InstallerRun.h"
#include "SetupLogServer.h"
#include "Statistics/Json.h"
#include "options/OptionsImpl.h"
#include "settings/FeatureBits.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/OptionsRecorderImpl.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller::Options {
namespace {

using Names = std::vector<std::wstring>;

// A 32-bit Word, a 64-bit Outlook and Firefox 115 in the installer's view.
constexpr char kOfficeAndFirefox[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Word\"=\"C:\\\\Office\\\\WINWORD.EXE\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Outlook\"=\"C:\\\\Office\\\\OUTLOOK.EXE\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Mozilla\\Mozilla Firefox]\r\n"
    "\"CurrentVersion\"=\"115.0 (x64 en-US)\"\r\n";

// Owns the command line, the settings and the options built from them. The options are declared
// last and so are destroyed first, before the two objects their constructor was given.
class OptionsReportTest : public winsim::testing::MachineTest {
 protected:
  // A test need not have called Make, hence the null check. Cleanup comes before the base class
  // takes the simulated machine down.
  void TearDown() override {
    if (options_) options_->Cleanup();
    MachineTest::TearDown();
  }
  // Options of the shipped configuration with the module set and the main
  // module's feature bits given.
  OptionsImpl& Make(tavr::ModulesConfiguration modules, FeatureBits features) {
    // The previous options are cleaned up before the command line and settings they were built
    // from are replaced. The returned reference is good only until the next Make or the end of the
    // test.
    if (options_) options_->Cleanup();
    commandLine_ = std::make_unique<CommandLine>(L"Quorvel20.exe");
    settings_ =
        std::make_unique<InstallerSettingsImpl>(*commandLine_, installer_test::SignedConfiguration().dump());
    options_ = std::make_unique<OptionsImpl>(*commandLine_, *settings_);
    options_->SetModules(modules);
    options_->SetMainModuleFeatures(features);
    return *options_;
  }
  Names SelectedNames(tavr::ModulesConfiguration modules, FeatureBits features) {
    // The names are copied in the order the result yields them, and vectors compare by position,
    // so the expected lists must follow that order.
    const auto names = GetSelectedOptionNames(Make(modules, features));
    return Names(names.begin(), names.end());
  }

  std::unique_ptr<CommandLine> commandLine_;
  std::unique_ptr<InstallerSettingsImpl> settings_;
  std::unique_ptr<OptionsImpl> options_;
};

TEST_F(OptionsReportTest, NamesOfTheChoicesThisMachineAllows) {
  using namespace TrelisInstaller::Feature;
  // The bare rows show what does not depend on the machine: the Word bit gives "Previewer Word"
  // with no Word installed, whereas the Firefox bit gives nothing until Firefox is registered. In
  // the second table Create with the group and add-in bits yields "Tessel Word" and "Tessel
  // Outlook", but Excel, which is not registered, gets only its previewer name.
  const struct {
    tavr::ModulesConfiguration modules;
    FeatureBits features;
    Names names;
  } bare[] =
      {
          {tavr::Main, 0, {L"Main"}},
          {tavr::None, Firefox, {}},
          {tavr::None, WordAddIn, {L"Previewer Word"}},
          {tavr::Edit | tavr::OCR,
           Create | OfficeGroup | WordAddIn,
           {L"Create Module", L"Edit", L"Microsoft Word", L"Ocr", L"Previewer Word"}},
      },
    withOfficeAndFirefox[] = {
        {tavr::None, Firefox, {L"Previewer Firefox"}},
        {tavr::None,
         Create | BrowserGroup | InternetExplorer | Firefox,
         {L"Browsers Integration", L"Create Module", L"Previewer Firefox", L"Previewer Ie", L"Tessel Firefox",
          L"Tessel Ie"}},
        {tavr::None,
         Create | OfficeGroup | WordAddIn | ExcelAddIn | OutlookAddIn,
         {L"Create Module", L"Microsoft Word", L"Previewer Excel", L"Previewer Word", L"Tessel Outlook",
          L"Tessel Word"}},
        {tavr::None,
         PowerPointAddIn | PublisherAddIn | ExplorerPreview | ContextMenu | Thumbnail | Convert,
         {L"Convert Module", L"Previewer PowerPoint", L"Previewer Publisher", L"Previewer Shell",
          L"Shell Context Menu", L"Shell Thumbnail"}},
    };
  // These rows must run before the import below, which stays in force for the rest of the test.
  for (const auto& c : bare)
    EXPECT_EQ(SelectedNames(c.modules, c.features), c.names) << std::hex << c.features;
  winsim::regfile::Import(kOfficeAndFirefox, KEY_WOW64_64KEY);
  // The registry values imported above name these two files.
  WriteFile(L"C:\\Office\\WINWORD.EXE", "MZ");
  WriteFile(L"C:\\Office\\OUTLOOK.EXE", "MZ");
  for (const auto& c : withOfficeAndFirefox)
    EXPECT_EQ(SelectedNames(c.modules, c.features), c.names) << std::hex << c.features;
}

TEST_F(OptionsReportTest, SelectionText) {
  OptionsImpl& options = Make(tavr::None, 0);
  // A property of "0" adds nothing, so with no module and no feature the text stays empty.
  options.SetModulesMsiProperties({{L"main", {{L"ENABLE_DRIVES", L"0"}}}});
  EXPECT_EQ(options.GetSelectionText(), L"");
  options.SetModules(tavr::Main);
  options.SetMainModuleFeatures(Feature::Create);
  options.SetModulesMsiProperties(
      {{L"main", {{L"ENABLE_DRIVES", L"1"}, {L"ENABLE_CONNECTS", L"1 "}, {L"A", L"1"}}},
       {L"edit", {{L"Z", L"1"}}}});
  // The option names come first, then the names of properties whose value is exactly "1", module
  // by module: edit's Z stands before main's A. "1 " with its trailing blank does not match, so
  // ENABLE_CONNECTS is left out. Each entry, the last included, ends with a semicolon.
  EXPECT_EQ(options.GetSelectionText(), L"Create Module;Main;Z;A;ENABLE_DRIVES;");
}

class OptionsReportToAnalyticsTest : public OptionsReportTest {
 protected:
  void SetUp() override {
    OptionsReportTest::SetUp();
    // The server is up before the statistics start, and WaitForInit lets that start finish before
    // a test adds its first item.
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    SetOptionsRecorder(std::make_shared<OptionsRecorderImpl>());
    StatImpl::Instance().InitStatistics(0, L"");
    StatImpl::Instance().WaitForInit();
  }
  void TearDown() override {
    // The statistics are released while the server still exists; the server goes after the shared
    // objects are reset, and the machine last.
    StatImpl::Instance().Release();
    SetOptionsRecorder(nullptr);
    OptionsImpl::Instance().Cleanup();
    server_.reset();
    OptionsReportTest::TearDown();
  }
  // The items of the optionsInfo event that the run's document carries: type, name, value.
  std::set<std::tuple<std::string, std::string, std::string>> SentItems() {
    StatImpl::Instance().Send(true);
    const auto posts = server_->Posts();
    // An ASSERT cannot be used in a function that returns a value, so the count is only expected
    // and the empty case leaves early, before posts[0] is read.
    EXPECT_EQ(posts.size(), 1u);
    std::set<std::tuple<std::string, std::string, std::string>> items;
    if (posts.empty()) return items;
    const auto document = AnalyticsLib::Json::parse(posts[0]);
    // A document without optionsInfo gives an empty set, and an item without a value gives an
    // empty string. As a set, the result does not depend on the order of sending.
    for (const auto& item : document[0]["setup"]["event"].value("optionsInfo", AnalyticsLib::Json::array()))
      items.emplace(item["type"], item["name"], item.value("value", ""));
    return items;
  }

  std::unique_ptr<analytics_test::SetupLogServer> server_;
};

TEST_F(OptionsReportToAnalyticsTest, OneReportOfNamesPropertiesAndFlags) {
  StatImpl::Instance().AddOptionItemInfo(1, "earlier", "");
  OptionsImpl& options = Make(tavr::Main, Feature::Create);
  options.SetModulesMsiProperties({{L"main",
                                    {{L"INSTALLLEVEL", L"1000"},
                                     {L"ENABLE_FIREFOX_PREVIEW", L"1"},
                                     {L"ENABLE_DRIVES", L"1"},
                                     {L"ENABLE_CONNECTS", L""}}},
                                   {L"edit", {{L"LABEL", L"\u00E9t\u00E9"}}}});
  // Bit 0x1 has no name and is not reported. The ten named flags all are, with "1" for the set 0x2
  // and 0x400 and "0" for the other eight.
  options.SetOptionFlags(0x2 | 0x400 | 0x1);
  options.ReportOptions();
  options.Cleanup();
  // Neither Cleanup nor a new module set reopens the report: "Edit" must not show up among the
  // items.
  options.SetModules(tavr::Edit);
  options.ReportOptions();
  options.Cleanup();

  const std::set<std::tuple<std::string, std::string, std::string>> expected{
      {"msi-feature", "Create Module", ""},
      {"msi-feature", "Main", ""},
      {"msi-property", "ENABLE_CONNECTS", ""},
      {"msi-property", "ENABLE_DRIVES", "1"},
      {"msi-property", "LABEL", "\xC3\xA9t\xC3\xA9"},
      {"install-option", "Set Application As Default", "1"},
      {"install-option", "Create Desktop Shortcut", "0"},
      {"install-option", "Create Quick Launch ShortCut", "0"},
      {"install-option", "Enable update notification", "0"},
      {"install-option", "Run Application", "0"},
      {"install-option", "Mini Messenger", "0"},
      {"install-option", "Hibernate On Close", "0"},
      {"install-option", "Disable Notification System", "0"},
      {"install-option", "In App Tracking", "0"},
      {"install-option", "Check for updates", "1"},
  };
  EXPECT_EQ(SentItems(), expected) << "the earlier item reset, the second call without effect";
}

TEST_F(OptionsReportToAnalyticsTest, AFirstCallInAnotherKindOfRunUsesTheReportUp) {
  StatImpl::Instance().AddOptionItemInfo(1, "earlier", "");
  OptionsImpl& options = Make(tavr::Main, 0);
  // The call in a removal run neither reports nor resets, so the item added before survives. It
  // still counts as the run's single report, and the call in plain mode afterwards adds nothing.
  options.SetExtraMode(ExtraMode_t::Removal);
  options.ReportOptions();
  options.SetExtraMode(ExtraMode_t::Plain);
  options.ReportOptions();
  options.Cleanup();
  EXPECT_EQ(SentItems(),
            (std::set<std::tuple<std::string, std::string, std::string>>{{"msi-feature", "earlier", ""}}));
}

}  // namespace
}  // namespace TrelisInstaller::Options

/*
 * Runs the installer with /extract_app_config on the simulated machine and checks the
 * app-config.json it leaves, its log and its exit code. A test may first put another configuration
 * into the copied executable with Embed; it then calls Extract and compares the file as read from
 * the host. JSON with a broken signature still has to come out indented with tabs, text the
 * installer cannot use comes out unchanged, and an empty configuration must leave an older file
 * alone. The last test reads the resources with the winsim tool instead of running the installer.
 */
#include <gtest/gtest.h>

#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/testing/processes.h>
#include <winsim/winpath.h>

#include <winsim/resource.h>
#include <optional>

#include "InstallerRun.h"
#include "config/JsonSettingsManager.h"
#include "config/ResourceInjector.h"

namespace installer_test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class ExtractConfigTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    InstallerInMachine();
  }
  // Changes a new copy of the executable, so it has to come before Extract; an empty string
  // removes the resource.
  void Embed(const std::string& config) { InstallerWithConfiguration(config); }
  int Extract() { return WinsimRun(L"C:\\inst\\Quorvel20.exe /extract_app_config"); }
  std::string Extracted() const { return ReadHostFile(Host(L"C:\\inst\\app-config.json")); }
};

TEST_F(ExtractConfigTest, WritesTheEmbeddedConfigurationBesideTheExecutable) {
  WriteFile(L"C:\\inst\\app-config.json", "an older file");
  ASSERT_EQ(Extract(), 0);
  const std::string embedded = winsim::resource::ReadResources(QUORVEL20_EXE).at("SETTINGS/10005/0");
  // ordered_json keeps the embedded member order and dump(1, '\t') indents by one tab a level, so
  // order and layout are compared as well as values.
  EXPECT_EQ(Extracted(), ordered_json::parse(embedded).dump(1, '\t'));
  EXPECT_EQ(Extracted().rfind("{\n\t\"applicationSettings\": {\n\t\t\"immutable\": {\n\t\t\t\"configId\"", 0),
            0u);
  JsonSettingsManager manager;
  EXPECT_TRUE(manager.CheckSignatures(json::parse(Extracted()), BuildKey("immutable_part.der"),
                                      BuildKey("settings.der")));
  const std::string log = LogText();
  EXPECT_EQ(log.find("Failed to check"), std::string::npos) << log;
}

TEST_F(ExtractConfigTest, OpensTheFileAsTheDesktopUser) {
  // A desktop shell, and a .json application that stays running.
  winsim::testing::StartDesktopShell();
  AssociateJsonViewer(TEST_CHILD);

  SetLogLevel(L"Debug");

  ASSERT_EQ(Extract(), 0);
  EXPECT_NE(LogText().find("opening C:\\inst\\app-config.json"), std::string::npos) << LogText();
  const auto opened = winsim::testing::FindProcessByImage(L"C:\\Tools\\viewer.exe");
  ASSERT_TRUE(opened);
  // The association's "%1" has become the file's path; the word "wait" keeps the child alive, so
  // it can still be found after the installer has ended.
  EXPECT_EQ(opened->commandLine, L"\"C:\\Tools\\viewer.exe\" wait \"C:\\inst\\app-config.json\"");
  EXPECT_FALSE(opened->elevated);
  winsim::testing::EndOtherProcesses();
}

TEST_F(ExtractConfigTest, BrokenSignatureIsReportedAndTheFileWritten) {
  ordered_json document = SignedConfiguration();
  // Changed after signing, so the signature no longer fits; a change made inside
  // SignedConfiguration would be signed with the rest.
  document["installerSettings"]["runApplication"] = 0;
  Embed(document.dump(2));
  ASSERT_EQ(Extract(), 0);
  EXPECT_EQ(Extracted(), document.dump(1, '\t'));
  EXPECT_NE(LogText().find("[W]"), std::string::npos);
  EXPECT_NE(LogText().find("Failed to check app config signature!"), std::string::npos);
}

std::string ConfigThatIsNotJson() {
  return "{ not json";
}
std::string TooDeep() {
  const size_t depth = 100000;
  // The brackets balance, 100,000 each way, and a configId is present, so depth alone can be the
  // reason for the refusal.
  return "{\"applicationSettings\":{\"immutable\":{\"configId\":\"x\"}},\"a\":" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}
std::string NoConfigId() {
  // The member is erased before the signing, so the missing key is the only thing wrong with this
  // document.
  return SignedConfiguration([](ordered_json& d) { d["applicationSettings"]["immutable"].erase("configId"); })
      .dump(2);
}

struct UnreadableCase {
  const char* name;
  std::string (*text)();
  const char* warning;
};

// A row shows as its name in the test list.
void PrintTo(const UnreadableCase& row, std::ostream* out) {
  *out << row.name;
}

const UnreadableCase kUnreadable[] = {
    {"NotJson", ConfigThatIsNotJson, "[json.exception.parse_error"},
    {"TooDeep", TooDeep, "[json.exception.parse_error"},
    {"NoConfigId", NoConfigId,
     "key 'configId' not found"},  // at the default threshold, which hides Debug lines
};

class ExtractUnreadableTest : public ExtractConfigTest,
                              public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ExtractUnreadableTest, TextThatCannotBeReadIsWrittenUnchanged) {
  const std::string text = GetParam().text();
  Embed(text);
  ASSERT_EQ(Extract(), 0);
  // Holds for NoConfigId too: it is valid JSON indented by two spaces, and must not be indented
  // anew with tabs.
  EXPECT_EQ(Extracted(), text);
  const std::string log = LogText();
  EXPECT_NE(log.find("[W]"), std::string::npos);
  EXPECT_NE(log.find(GetParam().warning), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtractUnreadableTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                           // Becomes part of the test's name, so each row needs a unique name of
                           // letters and digits.
                           return info.param.name;
                         });

TEST_F(ExtractConfigTest, MissingConfigurationFailsAndWritesNothing) {
  Embed("");
  WriteFile(L"C:\\inst\\app-config.json", "kept");
  EXPECT_EQ(Extract(), 1);
  EXPECT_EQ(Extracted(), "kept");
  EXPECT_NE(LogText().find("installer app config is empty!"), std::string::npos);
}

TEST(InstallerResourcesTest, ListShowsTheSignedConfigurationUserInterfaceAndVersion) {
  const std::string list = Winsim({"rc", "list", QUORVEL20_EXE});
  // The space after each resource key ends it, so a longer key with the same beginning does not
  // match.
  for (const char* line :
       {"DOWNLOAD/10000/0 ", "SETTINGS/10005/0 ", "SETTINGS/10007/0 ", "SETTINGS/10008/0 ",
        "KEY/SETTINGS_PUBLIC/0 ", "UI-DATA/L10N/_L10N_CONFIG.XML/0 ", "UI-DATA/L10N/DE.MO/0 ",
        "UI-DATA/L10N/EN.MO/0 ", "UI-DATA/L10N/ES.MO/0 ", "UI-DATA/L10N/FR.MO/0 ", "UI-DATA/L10N/IT.MO/0 ",
        "UI-DATA/L10N/JA.MO/0 ", "UI-DATA/L10N/PT.MO/0 ", "UI-DATA/L10N/RU.MO/0 ", "UI-DATA/L10N/UK.MO/0 ",
        "product version 20.0.10.3187\n", "file version 20.0.10.3187\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
  const std::string config = Winsim({"rc", "extract", QUORVEL20_EXE, "settings/10005/0", "-"});
  JsonSettingsManager manager;
  EXPECT_TRUE(
      manager.CheckSignatures(json::parse(config), BuildKey("immutable_part.der"), BuildKey("settings.der")));
}

}  // namespace
}  // namespace installer_test

#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/owners.h>
#include <winsim/text.h>

#include "InstallerRun.h"
#include "config/JsonSettingsManager.h"
#include "config/SettingsFile.h"
#include "guid/GuidUtil.h"
#include "log/testing/LogCapture.h"
#include "settings/InstallerSettingsImpl.h"

namespace TrelisInstaller {
namespace {

using installer_test::BuildKey;
using installer_test::SignedConfiguration;
using nlohmann::ordered_json;

constexpr char kId[] = "0b4f8c1e-9a27-4d3b-8e65-1f2a3b4c5d6e";

class PatchExistentSettingsTest : public winsim::testing::MachineTest {
 protected:
  // An installed app-config.json: the immutable part of a configuration with
  // `configId`, and `mutablePart` signed by the installer.
  void WriteInstalled(const std::string& configId, ordered_json mutablePart, bool spoilSignature = false) {
    const ordered_json configuration = SignedConfiguration(
        [&](ordered_json& d) { d["applicationSettings"]["immutable"]["configId"] = configId; });
    JsonSettingsManager manager;
    ASSERT_TRUE(manager.Sign(mutablePart, BuildKey("settings.pub.der")));
    if (spoilSignature) mutablePart["miniMessenger"] = 1;
    ordered_json installed;
    installed["applicationSettings"]["immutable"] = configuration["applicationSettings"]["immutable"];
    installed["applicationSettings"]["mutable"] = mutablePart;
    WriteFile(GetAppConfigPath(), installed.dump(1, '\t'));
  }
  std::unique_ptr<InstallerSettingsImpl> Load() {
    return std::make_unique<InstallerSettingsImpl>(commandLine_, SignedConfiguration().dump());
  }

 private:
  CommandLine commandLine_{L"Quorvel20.exe"};
};

const std::string kOurId = "8e3a6f0b-5d1c-4f27-9a4e-2c71b0d95e13";

TEST_F(PatchExistentSettingsTest, UnchangedConfigurationKeepsTheUsersChoices) {
  WriteInstalled(
      "8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13",
      {{"miniMessenger", 0}, {"retired", 1}, {"downloadParams", {{"ref", "mail"}}}, {"installationID", kId}});
  const auto settings = Load();
  ASSERT_TRUE(settings->IsValid());
  EXPECT_FALSE(settings->IsConfigChanged());
  EXPECT_EQ(settings->GetOptionFlags() & 64, 0u);
  const ordered_json& mutablePart = settings->Document()["applicationSettings"]["mutable"];
  EXPECT_FALSE(mutablePart.contains("retired"));
  EXPECT_FALSE(mutablePart.contains("signature"));
  EXPECT_EQ(mutablePart["downloadParams"], (ordered_json{{"ref", "mail"}}));
  EXPECT_EQ(settings->GetOrGenerateInstallationID(), winsim::FromUtf8(kId));
  // Carried-over members go to the end, in the installed file's order.
  EXPECT_EQ(std::prev(mutablePart.end()).key(), "installationID");
}

TEST_F(PatchExistentSettingsTest, AnotherConfigurationKeepsOnlyTheIdentity) {
  WriteInstalled("another-configuration",
                 {{"miniMessenger", 0}, {"InstallationId", kId}, {"DOWNLOADPARAMS", nullptr}});
  const auto settings = Load();
  EXPECT_TRUE(settings->IsConfigChanged());
  EXPECT_NE(settings->GetOptionFlags() & 64, 0u);
  const ordered_json& mutablePart = settings->Document()["applicationSettings"]["mutable"];
  EXPECT_EQ(mutablePart["installationID"], kId);
  EXPECT_TRUE(mutablePart.contains("downloadParams"));
  EXPECT_FALSE(mutablePart.contains("InstallationId"));
}

TEST_F(PatchExistentSettingsTest, NothingIsCarriedFromAFileThatDoesNotVerifyOrHasTheWrongForm) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"wrong mutable signature",
       [&] {
         WriteInstalled(kOurId, {{"miniMessenger", 0}, {"installationID", kId}}, true);
       }},
      {"not a GUID",
       [&] {
         WriteInstalled(kOurId, {{"installationID", "..\\..\\x"}, {"downloadParams", {{"a", 1}}}});
       }},
      {"made by a user",
       [&] {
         WriteInstalled(kOurId, {{"installationID", kId}, {"downloadParams", {{"a", 1}}}});
         ASSERT_EQ(winsim::testing::GiveToTheUser(GetAppConfigPath()), static_cast<DWORD>(ERROR_SUCCESS));
       }},
      {"not JSON", [&] { WriteFile(GetAppConfigPath(), "{\"applicationSettings\": "); }},
      {"no file", [] {}},
  };
  for (const Case& c : cases) {
    DeleteFileW(GetAppConfigPath().c_str());
    c.write();
    const auto settings = Load();
    ASSERT_TRUE(settings->IsValid()) << c.name;
    EXPECT_FALSE(settings->IsConfigChanged()) << c.name;
    EXPECT_NE(settings->GetOptionFlags() & 64, 0u) << c.name;
    const ordered_json& mutablePart = settings->Document()["applicationSettings"]["mutable"];
    EXPECT_FALSE(mutablePart.contains("installationID")) << c.name;
    EXPECT_FALSE(mutablePart.contains("downloadParams")) << c.name;
    const std::wstring id = settings->GetOrGenerateInstallationID();
    EXPECT_TRUE(GuidUtil::IsGuidText(id)) << c.name;
    EXPECT_NE(id, winsim::FromUtf8(kId)) << c.name;
    EXPECT_EQ(settings->GetOrGenerateInstallationID(), id) << c.name;
  }
}

// Every user may rewrite the file's content and sign it again: a member of another form than the installer
// writes is dropped, the configuration's own value stays, and one Error names the member.
TEST_F(PatchExistentSettingsTest, AMemberOfAnotherFormIsDroppedWithOneLine) {
  const ordered_json configurations = SignedConfiguration()["applicationSettings"]["mutable"];
  struct Case {
    const char* member;
    ordered_json value;
  };
  const Case cases[] = {
      {"appTrack", 7},
      {"hibernateOnClose", 0.5},
      {"updates", {{"check", -1}}},
      {"installationID", "..\\..\\x"},
      {"downloadParams", {{"download_link", "https://dl.test/a\r\nHost: elsewhere.test"}}},
      {"downloadParams", {{"..\\name", "value"}}},
      {"downloadParams", {{"download_link", std::string(4096, 'x')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.value.dump().substr(0, 80));
    WriteInstalled(kOurId, {{c.member, c.value}});
    LogCapture log;
    const auto settings = Load();
    ASSERT_TRUE(settings->IsValid());
    const ordered_json& mutablePart = settings->Document()["applicationSettings"]["mutable"];
    EXPECT_EQ(mutablePart.value(c.member, ordered_json()), configurations.value(c.member, ordered_json()));
    EXPECT_EQ(log.Count("[E]"), 1u) << log.Text();
    EXPECT_EQ(log.Count(std::string("applicationSettings.mutable.") + c.member +
                        " does not have the form the installer writes; it is dropped"),
              1u)
        << log.Text();
  }
}

class HostileAppConfig : public PatchExistentSettingsTest,
                         public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever a user puts in the file's place, the run starts with the embedded
// settings, carries nothing over and says why once.
TEST_P(HostileAppConfig, CarriesNothingOverAndLogsOnce) {
  WriteInstalled(kOurId, {{"miniMessenger", 0}, {"installationID", kId}});
  const std::string genuine = winsim::hostfile::Read(Host(GetAppConfigPath())).value_or("");
  ASSERT_FALSE(genuine.empty());
  winsim::testing::MakeHostileFile(GetParam(), Host(GetAppConfigPath()), kMaxAppConfigSize, genuine);
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(GetAppConfigPath()));
  LogCapture log;
  const auto settings = Load();
  ASSERT_TRUE(settings->IsValid());
  const ordered_json& mutablePart = settings->Document()["applicationSettings"]["mutable"];
  EXPECT_FALSE(mutablePart.contains("installationID"));
  EXPECT_EQ(mutablePart.value("miniMessenger", -1), 1);
  EXPECT_EQ(log.Count("[E]"), 1u) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileAppConfig, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
}  // namespace TrelisInstaller

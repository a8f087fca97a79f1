// app-config.json as the installer writes it and the next run reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/text.h>

#include "RunTest.h"
#include "appconfig/AppConfig.h"
#include "config/JsonSettingsManager.h"
#include "config/JsonText.h"
#include "fs/AtomicFileWriter.h"

namespace TrelisInstaller {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr wchar_t kAppConfig[] = L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json";

// The SIDs of the file's own protected list, in order; empty when the file only inherits its list.
std::vector<std::wstring> ProtectedListOf(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::vector<std::wstring> sids;
  for (DWORD i = 0; (control & SE_DACL_PROTECTED) && dacl && i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    LPWSTR sid = nullptr;
    if (GetAce(dacl, i, &ace) &&
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
      sids.push_back(sid);
      LocalFree(sid);
    }
  }
  LocalFree(descriptor);
  return sids;
}

class AppConfigTest : public RunTest {
 protected:
  std::string FileText() const { return winsim::hostfile::Read(Host(kAppConfig)).value_or(""); }
  // The settings a later run makes on this machine.
  ordered_json NextRunsMutablePart() {
    InstallerSettingsImpl next(*commandLine_, installer_test::SignedConfiguration().dump());
    return next.Document()["applicationSettings"]["mutable"];
  }
};

TEST_F(AppConfigTest, AFreshInstallationsFileAndTheNextRun) {
  Options::OptionsImpl& options = Make(L"/send_usage_info=no /disable_notification_system");
  SaveAppConfig(*settings_, options, false);
  const std::string text = FileText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(ProtectedListOf(kAppConfig), std::vector<std::wstring>{L"S-1-1-0"})
      << "every user shares the file";
  EXPECT_NE(text.back(), '\n') << "no line end after the last brace";
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_EQ(text[at - 1], '\r') << "every line ends with CR LF";
  EXPECT_EQ(text.rfind("{\r\n\t\"applicationSettings\": {\r\n\t\t\"immutable\": {", 0), 0u) << text;

  const ordered_json file = ordered_json::parse(text);
  const ordered_json& written = file["applicationSettings"]["mutable"];
  std::vector<std::string> members;
  for (const auto& member : written.items()) members.push_back(member.key());
  EXPECT_EQ(members,
            (std::vector<std::string>{"appTrack", "hibernateOnClose", "miniMessenger", "notificationSystem",
                                      "updates", "downloadParams", "installationID", "signature"}));
  EXPECT_EQ(written["appTrack"], 0);
  EXPECT_EQ(written["notificationSystem"], 0);
  EXPECT_EQ(written["miniMessenger"], 1);
  EXPECT_EQ(written["updates"], (ordered_json{{"auto", 1}, {"check", 1}, {"notification", 1}}));
  EXPECT_EQ(written["downloadParams"]["DOWNLOAD_LINK"], "https://download.quorvel.example/");
  EXPECT_EQ(written["installationID"], winsim::ToUtf8(settings_->GetOrGenerateInstallationID()));
  EXPECT_EQ(file["applicationSettings"]["immutable"],
            settings_->Document()["applicationSettings"]["immutable"]);

  const ordered_json carried = NextRunsMutablePart();
  EXPECT_EQ(carried["installationID"], written["installationID"]);
  EXPECT_EQ(carried["downloadParams"], written["downloadParams"]);

  std::string tampered = text;
  const std::string id = written["installationID"];
  tampered.replace(tampered.find(id), 1, id[0] == 'A' ? "B" : "A");
  WriteFile(kAppConfig, tampered);
  EXPECT_NE(NextRunsMutablePart().value("installationID", ""), written["installationID"])
      << "a changed file is not carried over";
}

// The mutable part can be signed by anyone (its key ships): a member of another type than the
// configuration's is not carried over, and saving goes on to write the configuration's types.
TEST_F(AppConfigTest, InstalledMembersOfOtherTypesAreNotCarriedOver) {
  const std::vector<std::pair<std::string, ordered_json>> cases = {
      {"updates", 5},
      {"updates", "x"},
      {"updates", ordered_json::array()},
      {"updates", nullptr},
      {"updates", {{"check", "0"}}},
      {"updates", {{"auto", 0}, {"planted", 1}}},
      {"miniMessenger", "0"},
      {"appTrack", true},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name + " " + value.dump());
    ordered_json installed = installer_test::SignedConfiguration();
    ordered_json& mutablePart = installed["applicationSettings"]["mutable"];
    mutablePart[name] = value;
    JsonSettingsManager manager;
    ASSERT_TRUE(manager.Sign(mutablePart, installer_test::BuildKey("settings.pub.der")));
    WriteFile(kAppConfig, installed.dump(1, '\t'));

    Options::OptionsImpl& options = Make(L"");
    const ordered_json defaults = installer_test::SignedConfiguration()["applicationSettings"]["mutable"];
    EXPECT_EQ(settings_->Document()["applicationSettings"]["mutable"][name], defaults[name]);
    for (int save = 0; save < 2; ++save) {
      ASSERT_NO_THROW(SaveAppConfig(*settings_, options, false));
      const ordered_json written = ordered_json::parse(FileText())["applicationSettings"]["mutable"];
      EXPECT_EQ(written[name].type(), defaults[name].type()) << written[name].dump();
    }
  }
}

TEST_F(AppConfigTest, WhatStandsInThePlaceOfTheFile) {
  Make(L"");
  fs::create_directories(Host(kAppConfig));
  EXPECT_THROW(SaveAppConfig(*settings_, *options_, false), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(Host(kAppConfig))) << "left as it was";
  fs::remove(Host(kAppConfig));

  WriteFile(L"C:\\elsewhere.json", "keep");
  fs::create_symlink(Host(L"C:\\elsewhere.json"), Host(kAppConfig));
  SaveAppConfig(*settings_, *options_, false);
  EXPECT_FALSE(fs::is_symlink(Host(kAppConfig))) << "the link is replaced";
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\elsewhere.json")), "keep") << "never followed";

  // A link where the temporary file goes (its name forced here) is never written through.
  FSUtilBase::SetTemporaryNameForTesting(L"00000000deadbeef");
  const fs::path temporary = Host(std::wstring(kAppConfig) + L".tmp.00000000deadbeef");
  fs::create_symlink(Host(L"C:\\elsewhere.json"), temporary);
  SaveAppConfig(*settings_, *options_, false);
  FSUtilBase::SetTemporaryNameForTesting({});
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\elsewhere.json")), "keep") << "never followed";
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << "removed as debris";
  EXPECT_TRUE(ParseJson(winsim::hostfile::Read(Host(kAppConfig)).value_or("")).is_object());
}

TEST_F(AppConfigTest, SavedOnceAfterAnUpdate) {
  Options::OptionsImpl& options = Make(L"");
  SaveAppConfigOnUpdate(*settings_, options, false);
  EXPECT_FALSE(fs::exists(Host(kAppConfig))) << "not in a plain run";
  options.SetExtraMode(Options::ExtraMode_t::Update);
  SaveAppConfigOnUpdate(*settings_, options, false);
  EXPECT_TRUE(fs::exists(Host(kAppConfig)));
  fs::remove(Host(kAppConfig));
  SaveAppConfigOnUpdate(*settings_, options, false);
  EXPECT_FALSE(fs::exists(Host(kAppConfig))) << "once per process";
}

}  // namespace
}  // namespace TrelisInstaller

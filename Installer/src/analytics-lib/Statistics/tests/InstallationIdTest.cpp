#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/owners.h>
#include <winsim/text.h>

#include "Statistics/InstallationId.h"
#include "config/SettingsFile.h"
#include "guid/GuidUtil.h"
#include "log/testing/LogCapture.h"

namespace AnalyticsLib {
namespace {

class InstallationIdTest : public winsim::testing::MachineTest {
 protected:
  const std::wstring path_ = L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json";
};

TEST_F(InstallationIdTest, WorkingFolderIsMadeOnEveryCall) {
  const std::wstring folder = GetCommonFilesDir();
  EXPECT_EQ(folder, L"C:\\ProgramData\\Quorvel 20\\Installation");
  std::filesystem::remove_all(Host(folder));
  EXPECT_EQ(GetCommonFilesDir(), folder);
  EXPECT_TRUE(std::filesystem::is_directory(Host(folder)));
}

TEST_F(InstallationIdTest, IdOfEachKindOfFile) {
  const std::string guid = "8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13";
  const struct {
    const char* name;
    std::string text;
    std::wstring id;    // empty: none
    const char* fault;  // thrown, or nullptr
  } cases[] = {
      {"a GUID", R"({"applicationSettings":{"mutable":{"installationID":")" + guid + R"("}}})",
       winsim::FromUtf8(guid), nullptr},
      {"an empty id", R"({"applicationSettings":{"mutable":{"installationID":""}}})", L"", nullptr},
      {"no member", R"({"applicationSettings":{"mutable":{}}})", L"", nullptr},
      {"no settings", R"({"other":1})", L"", nullptr},
      {"mutable not an object", R"({"applicationSettings":{"mutable":5}})", L"", nullptr},
      {"not a GUID", R"({"applicationSettings":{"mutable":{"installationID":"abc"}}})", L"", "not a GUID"},
      {"a number", R"({"applicationSettings":{"mutable":{"installationID":5}}})", L"", "type_error"},
      {"settings an array", R"({"applicationSettings":[1]})", L"", "not an object"},
      {"cut off", R"({"applicationSettings":{"mut)", L"", "parse_error"},
      {"too deep", std::string(300, '[') + std::string(300, ']'), L"", "parse_error"},
      {"huge", "{\"x\":\"" + std::string(2u << 20, 'a') + "\"}", L"", "larger than"},
  };
  for (const auto& c : cases) {
    WriteFile(path_, c.text);
    if (c.fault) {
      try {
        _ReadInstallationId(path_);
        ADD_FAILURE() << c.name;
      } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.fault)) << c.name;
      }
    } else {
      EXPECT_EQ(_ReadInstallationId(path_), c.id) << c.name;
    }
  }
  // A file a standard user made names no identity of the installation.
  WriteFile(path_, cases[0].text);
  ASSERT_EQ(winsim::testing::GiveToTheUser(path_), static_cast<DWORD>(ERROR_SUCCESS));
  try {
    _ReadInstallationId(path_);
    ADD_FAILURE() << "a file a user made was read";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("is not owned by an administrator or the system"));
  }
  std::filesystem::remove(Host(path_));
  EXPECT_EQ(_ReadInstallationId(path_), L"");
}

TEST_F(InstallationIdTest, IdIsKeptForTheProcessAndNeverWritten) {
  LogCapture log;
  WriteFile(path_, R"({"applicationSettings":{"mutable":{"installationID":5}}})");
  const std::wstring id = GetOrGenarateInstallationID();
  EXPECT_TRUE(GuidUtil::IsGuidText(id));
  EXPECT_EQ(log.Count("Failed to GetOrGenarateInstallationID: "), 1u) << log.Text();
  EXPECT_EQ(log.Count("Reset installationID! Bug!"), 1u);
  EXPECT_EQ(log.Count("Generate new installationID ..."), 1u);

  WriteFile(
      path_,
      R"({"applicationSettings":{"mutable":{"installationID":"8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13"}}})");
  EXPECT_EQ(GetOrGenarateInstallationID(), id);
  EXPECT_EQ(log.Count("Generate new installationID ..."), 1u);
  EXPECT_EQ(
      winsim::hostfile::Read(Host(path_)).value_or(""),
      R"({"applicationSettings":{"mutable":{"installationID":"8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13"}}})");
}

class HostileAppConfig : public InstallationIdTest,
                         public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// What is not a genuine file in the configuration's place gives no identity.
TEST_P(HostileAppConfig, GivesNoIdentity) {
  const std::string genuine =
      R"({"applicationSettings":{"mutable":{"installationID":"8E3A6F0B-5D1C-4F27-9A4E-2C71B0D95E13"}}})";
  winsim::testing::MakeHostileFile(GetParam(), Host(path_), TrelisInstaller::kMaxAppConfigSize, genuine);
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    SetSetting("/traps/swapForLink", winsim::testing::SwapFolderTrap(path_));
  EXPECT_THROW(_ReadInstallationId(path_), std::exception);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileAppConfig, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
}  // namespace AnalyticsLib

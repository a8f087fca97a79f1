#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <winsim/resource.h>

#include "InstallerRun.h"
#include "config/JsonSettingsManager.h"
#include "config/ResourceReader.h"

namespace installer_test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The configuration text as the build mode reads it: CR LF line ends.
std::string Text(const ordered_json& document) {
  std::string crlf;
  for (char c : document.dump(2)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

class BuildModeTest : public InstallerTest {
 protected:
  int Run(const std::wstring& arguments) const { return WinsimRun(L"\"" + Installer() + L"\" " + arguments); }
  std::vector<std::string> FolderEntries(const std::wstring& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Host(folder), ec))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BuildModeTest, WritesAConfiguredCopy) {
  const ordered_json config = SignedConfiguration();
  WriteFile(L"C:\\cfg\\app-config.json", Text(config));
  std::filesystem::create_directories(Host(L"C:\\out"));
  const auto originalResources = winsim::resource::ReadResources(QUORVEL20_EXE);
  const auto originalSize = fs::file_size(QUORVEL20_EXE);
  const auto originalTime = fs::last_write_time(QUORVEL20_EXE);

  ASSERT_EQ(Run(L"-build C:\\out\\Quorvel20.exe -jc C:\\cfg\\app-config.json -params \"web download\" "
                L"\"DOWNLOAD_LINK=dl.quorvel.example/\" \"cmp=spring_web\" /js-err-log=C:\\out\\report.txt "
                L"\"params=productcode=quorvel&uid=5&\" \"key1=default\" key2=unquoted"),
            0)
      << LogText();

  EXPECT_EQ(fs::file_size(QUORVEL20_EXE), originalSize);
  EXPECT_EQ(fs::last_write_time(QUORVEL20_EXE), originalTime);
  EXPECT_EQ(winsim::resource::ReadResources(QUORVEL20_EXE), originalResources);
  EXPECT_EQ(FolderEntries(L"C:\\out"), (std::vector<std::string>{"Quorvel20.exe", "report.txt"}));
  EXPECT_EQ(ReadHostFile(Host(L"C:\\out\\report.txt")), "");

  const auto resources = winsim::resource::ReadResources(Host(L"C:\\out\\Quorvel20.exe"));
  EXPECT_EQ(resources.at("SETTINGS/10005/0"), config.dump(2));
  EXPECT_EQ(resources.at("DOWNLOAD/10000/0"),
            "{\n  \"DOWNLOAD_LINK\": \"dl.quorvel.example/\",\n  \"cmp\": \"spring_web\",\n  \"key1\": "
            "\"default\",\n"
            "  \"params\": \"productcode=quorvel&uid=5&\"\n}");
  for (const auto& [key, data] : originalResources)
    if (key != "SETTINGS/10005/0" && key != "DOWNLOAD/10000/0") {
      EXPECT_EQ(resources.at(key), data) << key;
    }

  JsonSettingsManager manager;
  EXPECT_TRUE(manager.CheckSignatures(json::parse(resources.at("SETTINGS/10005/0")),
                                      BuildKey("immutable_part.der"), BuildKey("settings.der")));
  EXPECT_EQ(TrelisInstaller::GetFileVersion(L"C:\\out\\Quorvel20.exe").ToString(), "20.0.10.3187");
  EXPECT_NE(LogText().find("DONE build C:\\out\\Quorvel20.exe"), std::string::npos);

  const std::string list = Winsim({"rc", "list", Host(L"C:\\out\\Quorvel20.exe").string()});
  EXPECT_NE(list.find("SETTINGS/10005/0 "), std::string::npos) << list;
  EXPECT_NE(list.find("product version 20.0.10.3187\n"), std::string::npos) << list;
}

// The configurations of the failure rows.
std::string Good() {
  return Text(SignedConfiguration());
}
std::string ChangedAfterSigning() {
  ordered_json document = SignedConfiguration();
  document["installerSettings"]["runApplication"] = 0;
  return Text(document);
}
std::string ImmutablePartOfAnotherKey() {
  auto document = ordered_json::parse(ReadHostFile(fs::path(QUORVEL_RESOURCES) / "app-config.json"));
  JsonSettingsManager manager;
  manager.SignSettings(document, BuildKey("settings.pub.der"), BuildKey("settings.pub.der"));
  return Text(document);
}
std::string RulesNotMet() {
  return Text(
      SignedConfiguration([](ordered_json& d) { d["installerSettings"]["ui"]["windowSize"] = "large"; }));
}
std::string NoInstallerSettings() {
  return Text(SignedConfiguration([](ordered_json& d) { d.erase("installerSettings"); }));
}
std::string NotJson() {
  return "{ broken";
}
std::string NestedTooDeep() {
  const size_t depth = 100000;
  return "{\"applicationSettings\":{\"immutable\":{}},\"a\":" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

constexpr const char* kBadSignature = "Error: bad signature of the json file.\r\n";
constexpr const wchar_t* kStandard =
    L"{out}\\Quorvel20.exe -jc {cfg}\\app-config.json a b \"cmp=x\" /js-err-log={out}\\report.txt";

struct FailureCase {
  const char* name;
  std::string (*config)();   // text of {cfg}\app-config.json, if any
  const wchar_t* arguments;  // after "-build"; {out} and {cfg} stand for the case's folders
  int code;
  const char* report;       // the report file's text, if one is written
  const char* logged = "";  // a line part of the log
  bool configIsFolder = false;
  bool targetExists = false;
};

// A row shows as its name in the test list.
void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << row.name;
}

const FailureCase kFailures[] = {
    {"ChangedAfterSigning", ChangedAfterSigning, kStandard, 9, kBadSignature},
    {"ImmutablePartOfAnotherKey", ImmutablePartOfAnotherKey, kStandard, 9, kBadSignature},
    {"RulesNotMet", RulesNotMet, kStandard, 4,
     "Error. \"installerSettings.ui.windowSize\" - should be one of [\"small\" ,\"regular\"]\r\n"},
    {"NoInstallerSettings", NoInstallerSettings, kStandard, 4,
     "[json.exception.out_of_range.403] key 'installerSettings' not found\r\n"},
    {"NotJson", NotJson, kStandard, 4, nullptr},
    {"NestedTooDeep", NestedTooDeep, kStandard, 4, nullptr},
    {"ConfigurationIsAFolder", nullptr, kStandard, 11, nullptr, "", true},
    {"MissingConfiguration", Good, L"{out}\\Quorvel20.exe -jc {cfg}\\missing.json a b", 3, nullptr,
     "Path not found C:\\case\\missing.json"},
    {"SwitchOtherThanJc", Good, L"{out}\\Quorvel20.exe -JC {cfg}\\app-config.json a b", 3, nullptr,
     "Path not found \r\n"},
    {"TooFewArguments", Good, L"{out}\\Quorvel20.exe -jc {cfg}\\app-config.json a", 1, nullptr,
     "Bad command line arguments"},
    {"TargetExists", Good, kStandard, 12, nullptr, "Build failed, code 12", false, true},
};

// One build per row, so that the rows run side by side.
class BuildFailureTest : public BuildModeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BuildFailureTest, BadInputGivesItsCodeAndWritesNothing) {
  const FailureCase& c = GetParam();
  const std::wstring folder = L"C:\\case";
  const std::wstring out = folder + L"\\out";
  fs::create_directories(Host(out));
  if (c.config) WriteFile(folder + L"\\app-config.json", c.config());
  if (c.configIsFolder) fs::create_directories(Host(folder + L"\\app-config.json"));
  if (c.targetExists) WriteFile(out + L"\\Quorvel20.exe", "already here");
  std::wstring arguments = c.arguments;
  for (const auto& [mark, value] :
       {std::pair{std::wstring(L"{out}"), out}, std::pair{std::wstring(L"{cfg}"), folder}})
    for (size_t at; (at = arguments.find(mark)) != std::wstring::npos;)
      arguments.replace(at, mark.size(), value);
  EXPECT_EQ(Run(L"-build " + arguments), c.code);
  if (c.targetExists) {
    EXPECT_EQ(ReadHostFile(Host(out + L"\\Quorvel20.exe")), "already here");
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"Quorvel20.exe"});
  } else if (c.report) {
    EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(ReadHostFile(Host(out + L"\\report.txt")), c.report);
  } else {
    EXPECT_TRUE(FolderEntries(out).empty());
  }
  EXPECT_NE(LogText().find(c.logged), std::string::npos) << c.logged << "\n" << LogText();
}

INSTANTIATE_TEST_SUITE_P(Rows, BuildFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(BuildModeTest, FailedResourceUpdateLeavesNoTarget) {
  WriteFile(L"C:\\cfg\\app-config.json", Text(SignedConfiguration()));
  std::filesystem::create_directories(Host(L"C:\\out"));
  SetSetting("/failures/EndUpdateResourceW", "112");
  EXPECT_EQ(Run(L"-build C:\\out\\Quorvel20.exe -jc C:\\cfg\\app-config.json a b \"cmp=x\""), 7);
  EXPECT_TRUE(FolderEntries(L"C:\\out").empty());
  EXPECT_NE(LogText().find("Inject resources failed, LastError 112"), std::string::npos);
}

TEST_F(BuildModeTest, ConcurrentBuildsToOneTargetLeaveOneCopy) {
  WriteFile(L"C:\\cfg\\app-config.json", Text(SignedConfiguration()));
  WriteFile(L"C:\\out\\Quorvel20.exe.99999.partial", "left by a build that was ended");
  std::vector<int> codes(4);
  std::vector<std::thread> builds;
  for (int& code : codes)
    builds.emplace_back(
        [&] { code = Run(L"-build C:\\out\\Quorvel20.exe -jc C:\\cfg\\app-config.json a b \"cmp=x\""); });
  for (auto& build : builds) build.join();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 12, 12, 12})) << LogText();
  EXPECT_EQ(FolderEntries(L"C:\\out"), std::vector<std::string>{"Quorvel20.exe"});
  EXPECT_EQ(LogText().find("Inject resources failed"), std::string::npos);
}

TEST_F(BuildModeTest, BuildSwitchIsCaseSensitive) {
  WriteFile(L"C:\\cfg\\app-config.json", Text(SignedConfiguration()));
  // Not the build mode; the settings, which read switches in any case, load
  // nothing for it, so the run ends at the configuration check (silent, so no
  // popup waits for a user).
  EXPECT_EQ(Run(L"-Build C:\\out\\Quorvel20.exe -jc C:\\cfg\\app-config.json a b \"cmp=x\" /quiet"), 16);
  EXPECT_FALSE(fs::exists(Host(L"C:\\out\\Quorvel20.exe")));
}

}  // namespace
}  // namespace installer_test

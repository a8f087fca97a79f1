/*
 * Tests the reading of configuration, download arguments and version numbers from the resources of
 * executables. The fixture writes small files on the simulated machine, adds resources with the
 * Windows update calls, and hands them to the reader as a loaded module, a path or an open handle.
 * Malformed or absent data is expected to give empty or zero results, with a log line where
 * download arguments cannot be parsed.
 */
#include <gtest/gtest.h>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "config/ResourceReader.h"
#include "log/testing/LogCapture.h"

namespace {

using TrelisInstaller::DownloaderParams;

class ResourceReaderTest : public winsim::testing::MachineTest {
 protected:
  // An executable on the test machine with the given resources ("TYPE", id, bytes).
  HMODULE Module(const std::vector<std::tuple<const wchar_t*, WORD, std::string>>& resources) {
    // The counter gives each module its own file, setup1.exe then setup2.exe, so one test can load
    // several without rewriting a file already loaded.
    const std::wstring path = L"C:\\app\\setup" + std::to_wstring(++count_) + L".exe";
    // The literal is split because "\x7fELF" would take the E into the hexadecimal escape. The
    // explicit length fixes the header at four bytes.
    WriteFile(path, std::string("\x7f"
                                "ELF",
                                4));
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    for (const auto& [type, id, data] : resources)
      UpdateResourceW(update, type, MAKEINTRESOURCEW(id), 0, const_cast<char*>(data.data()),
                      static_cast<DWORD>(data.size()));
    // FALSE commits the pending resources; until this call the file does not have them.
    EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  // An executable at `path` whose VERSION resource is `record`.
  void PlaceVersioned(const std::wstring& path, const std::string& record) const {
    WriteFile(path, std::string("\x7f"
                                "ELF",
                                4));
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), 0, const_cast<char*>(record.data()),
                    static_cast<DWORD>(record.size()));
    EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  }
  int count_ = 0;
};

TEST_F(ResourceReaderTest, ReadsTheConfigurationResources) {
  // The type names differ in case and must still be found, while the "other" resource shares id
  // 10005 and must not be picked in place of the settings.
  const HMODULE module = Module({{L"SETTINGS", 10005, "{\"config\": 1}"},
                                 {L"Settings", 10008, "{\"forms\": \"edit\"}"},
                                 {L"other", 10005, "x"}});
  EXPECT_EQ(TrelisInstaller::GetInstallerAppConfig(module), "{\"config\": 1}");
  EXPECT_EQ(TrelisInstaller::GetFeatureModuleMap(module), "{\"forms\": \"edit\"}");
  // An id that is not there and a resource of no bytes both read as an empty string.
  EXPECT_EQ(TrelisInstaller::_ReadResource(module, 10007, L"settings"), "");
  EXPECT_EQ(TrelisInstaller::GetInstallerAppConfig(Module({{L"settings", 10005, ""}})), "");
}

// One row of the download table. A resource of nullopt leaves DOWNLOAD out of the executable,
// while an empty string adds it without content; errorLines is the number of parse failures
// expected in the log.
struct DownloadCase {
  const char* name;
  std::optional<std::string> resource;
  DownloaderParams expected;
  size_t errorLines;
};

// Builds a JSON object with count distinct names; a count of 2 gives {"p0":"v","p1":"v"}, and 0
// gives {}.
std::string ManyParams(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":\"v\"";
  return text + "}";
}

TEST_F(ResourceReaderTest, DownloaderParams) {
  // Parsing is all or nothing: the number in "b" also loses the valid "a", and 257 pairs give
  // none. Names differing only in case share one entry, here spelled "A" with the value of "a".
  // Empty and missing resources are not errors and log nothing.
  const DownloadCase cases[] = {
      {"shipped form",
       R"({"DOWNLOAD_LINK": "dl.example/", "cmp": "web", "params": "a=1&b=2&"})",
       {{L"DOWNLOAD_LINK", L"dl.example/"}, {L"cmp", L"web"}, {L"params", L"a=1&b=2&"}},
       0},
      {"names differing in case", R"({"a": "small", "A": "capital"})", {{L"A", L"small"}}, 0},
      {"array", "[]", {}, 1},
      {"number member", R"({"a": "x", "b": 5})", {}, 1},
      {"not json", "{\"a\": ", {}, 1},
      {"more pairs than a download hands over", ManyParams(257), {}, 1},
      {"empty resource", "", {}, 0},
      {"no resource", std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    // A capture for each case keeps the error lines of one row out of the count of the next.
    LogCapture log;
    std::vector<std::tuple<const wchar_t*, WORD, std::string>> resources{{L"settings", 10005, "{}"}};
    if (c.resource) resources.emplace_back(L"DOWNLOAD", 10000, *c.resource);
    const DownloaderParams arguments = TrelisInstaller::GetDownloadArguments(Module(resources));
    EXPECT_EQ(arguments, c.expected) << c.name;
    EXPECT_EQ(log.Count("Failed to parse DownloadArguments: "), c.errorLines) << c.name;
  }
  // The row for the array counts only the prefix; this also requires the JSON library's own type
  // error text to follow it.
  LogCapture log;
  TrelisInstaller::GetDownloadArguments(Module({{L"DOWNLOAD", 10000, "[]"}}));
  EXPECT_EQ(log.Count("Failed to parse DownloadArguments: [json.exception.type_error"), 1u) << log.Text();
}

TEST_F(ResourceReaderTest, LookupsIgnoreTheCaseOfAsciiLetters) {
  DownloaderParams arguments;
  TrelisInstaller::_Parse(arguments, R"({"DOWNLOAD_LINK": "dl.example/", "\u00c9t\u00e9": "x"})");
  EXPECT_EQ(arguments.at(L"download_link"), L"dl.example/");
  EXPECT_EQ(arguments.at(L"Download_Link"), L"dl.example/");
  // The stored name starts with a capital É. Only ASCII letters are folded, so the lower-case
  // spelling finds nothing.
  EXPECT_EQ(arguments.count(L"\u00e9t\u00e9"), 0u);
  // UTF-16 order: a character beyond the BMP (a surrogate pair) before U+FFFD.
  EXPECT_TRUE(TrelisInstaller::LessNoCase{}(L"\U0001F600", L"\uFFFD"));
  // U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below FFFD. Comparing whole code points
  // would give the opposite order, as 1F600 is above FFFD.
  EXPECT_FALSE(TrelisInstaller::LessNoCase{}(L"\uFFFD", L"\U0001F600"));
  // Both characters share the lead unit D83D, so the second units decide: DE00 is below DE01.
  EXPECT_TRUE(TrelisInstaller::LessNoCase{}(L"\U0001F600", L"\U0001F601"));
  EXPECT_TRUE(TrelisInstaller::LessNoCase{}(L"Z", L"\u00e9"));
  EXPECT_FALSE(TrelisInstaller::LessNoCase{}(L"abc", L"ABC"));
}

std::string VersionRecord(const char* productVersion) {
  winsim::resource::VersionRecord record;
  winsim::resource::ParseVersion(productVersion, record.productVersion);
  // The file version is set to a different number, so a reader that took the wrong field would
  // fail the comparison.
  winsim::resource::ParseVersion("1.2.3.4", record.fileVersion);
  return winsim::resource::MakeVersionInfo(record);
}

// The version read through an open handle of the file.
std::string VersionThroughHandle(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // This text equals no expected version, so a failed open shows up as a mismatch.
  if (file == INVALID_HANDLE_VALUE) return "not opened";
  const std::string version = TrelisInstaller::GetFileVersion(file).ToString();
  CloseHandle(file);
  return version;
}

TEST_F(ResourceReaderTest, FileVersionIsTheProductVersion) {
  PlaceVersioned(L"C:\\app\\setup.exe", VersionRecord("20.0.10.3187"));
  // A record whose length runs past its resource.
  std::string cut = VersionRecord("20.0.12.0").substr(0, 64);
  // The record starts with its length as a little-endian word. These two bytes make it 0x7FFF, or
  // 32767, while only 64 bytes remain.
  cut[0] = '\xff';
  cut[1] = '\x7f';
  PlaceVersioned(L"C:\\app\\cut.exe", cut);
  WriteFile(L"C:\\app\\readme.txt", "text");
  WriteFile(L"C:\\app\\empty.exe", "");
  const struct {
    const wchar_t* path;
    const char* version;
  } rows[] = {{L"C:\\app\\setup.exe", "20.0.10.3187"},
              {L"C:\\app\\cut.exe", "0.0.0.0"},
              {L"C:\\app\\readme.txt", "0.0.0.0"},
              {L"C:\\app\\empty.exe", "0.0.0.0"}};
  for (const auto& row : rows) {
    EXPECT_EQ(TrelisInstaller::GetFileVersion(row.path).ToString(), row.version) << winsim::ToUtf8(row.path);
    EXPECT_EQ(VersionThroughHandle(row.path), row.version) << winsim::ToUtf8(row.path);
  }
  // Checked by path only, because there is no file to open a handle on.
  EXPECT_EQ(TrelisInstaller::GetFileVersion(L"C:\\app\\missing.exe").ToString(), "0.0.0.0");
}

// The handle's form reads the file it holds, whatever was put at its name since.
TEST_F(ResourceReaderTest, TheVersionThroughAHandleIsTheHeldFiles) {
  PlaceVersioned(L"C:\\app\\setup.exe", VersionRecord("20.0.10.3187"));
  // FILE_SHARE_DELETE allows the rename below while the handle stays open; without it the move
  // would fail with a sharing violation.
  const HANDLE file = CreateFileW(L"C:\\app\\setup.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(MoveFileExW(L"C:\\app\\setup.exe", L"C:\\app\\old.exe", 0));
  // The new file is placed only after the move, so the held file keeps its content and the two
  // versions can be told apart.
  PlaceVersioned(L"C:\\app\\setup.exe", VersionRecord("20.0.12.0"));
  EXPECT_EQ(TrelisInstaller::GetFileVersion(file).ToString(), "20.0.10.3187");
  EXPECT_EQ(TrelisInstaller::GetFileVersion(L"C:\\app\\setup.exe").ToString(), "20.0.12.0");
  CloseHandle(file);
}

}  // namespace

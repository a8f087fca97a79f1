#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "folders/ProductFolders.h"
#include "folders/UiLanguage.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;

class ProductFoldersTest : public winsim::testing::MachineTest {
 protected:
  bool IsFolder(const std::wstring& path) { return fs::is_directory(Host(path)); }
};

// The folder texts are made once per process, so each case runs in a child
// process of its own that exits 0 when its expectations hold.
void ExpectInFreshProcess(const std::function<bool()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProductFoldersTest, DataLogAndTemporaryFolders) {
  ExpectInFreshProcess([this] {
    return GetLogDir() == L"C:\\ProgramData\\Quorvel 20\\Installation\\logs" &&
           IsFolder(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs") &&
           GetInstalledInstallerPath() == L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe" &&
           GetInstallerTempDir() == L"C:\\ProgramData\\Quorvel 20\\Installation\\Temp" &&
           !IsFolder(GetInstallerTempDir());
  });
}

// A run that is not elevated keeps its copies in the user's temporary folder, the shell's whatever TEMP
// names.
TEST_F(ProductFoldersTest, AStandardUsersTemporaryFolderIsTheShells) {
  SetSetting("/isAdmin", "false");
  SetSetting("/environment/TEMP", "\"C:\\\\Program Files\"");
  SetSetting("/environment/TMP", "\"C:\\\\Program Files\"");
  ExpectInFreshProcess([] {
    return GetUserTempDir() == L"C:\\Users\\User\\AppData\\Local\\Temp" &&
           GetInstallerTempDir() == L"C:\\Users\\User\\AppData\\Local\\Temp\\Quorvel20";
  });
}

TEST_F(ProductFoldersTest, WithoutCommonApplicationDataTheDataFolderIsOnDriveC) {
  SetSetting("/failures/SHGetFolderPathW", "[35]");
  ExpectInFreshProcess([this] {
    return GetCommonFilesDir() == L"C:\\Quorvel 20\\Installation" &&
           IsFolder(L"C:\\Quorvel 20\\Installation");
  });
}

TEST_F(ProductFoldersTest, AFolderThatCannotBeMadeIsStillNamed) {
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation", "a file where the folder belongs");
  ExpectInFreshProcess([this] {
    return GetLogDir() == L"C:\\ProgramData\\Quorvel 20\\Installation\\logs" &&
           !IsFolder(L"C:\\ProgramData\\Quorvel 20\\Installation");
  });
}

// A file in the way is a failure, not a folder; nothing is created through a link below the data folder.
TEST_F(ProductFoldersTest, CreateFolderTreeRefusesAFileInTheWayAndLinks) {
  WriteFile(L"C:\\ProgramData\\Quorvel 20\\Installation", "a file where the folder belongs");
  try {
    CreateFolderTree(L"C:\\ProgramData\\Quorvel 20\\Installation");
    ADD_FAILURE() << "a file counted as the folder";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ALREADY_EXISTS)) << e.what();
  }

  fs::create_directories(Host(L"C:\\Windows\\System32"));
  const auto before = std::distance(fs::recursive_directory_iterator(Host(L"C:\\Windows\\System32")), {});
  fs::create_directory_symlink(Host(L"C:\\Windows\\System32"), Host(L"C:\\ProgramData\\Linked"));
  for (const wchar_t* folder : {L"C:\\ProgramData\\Linked", L"C:\\ProgramData\\Linked\\logs\\deeper"}) {
    try {
      CreateFolderTree(folder);
      ADD_FAILURE() << winsim::ToUtf8(folder) << " made through a link";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_ACCESS_DENIED)) << e.what();
    }
  }
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(Host(L"C:\\Windows\\System32")), {}), before);
  CreateFolderTree(L"C:\\ProgramData\\Real\\logs");
  EXPECT_TRUE(IsFolder(L"C:\\ProgramData\\Real\\logs"));

  // A level swapped for a junction once it was opened: the levels below are made in the folder that was
  // opened.
  SetSetting("/traps/swapForLink",
             R"([{"folder":"C:\\ProgramData\\Real","target":"C:\\Windows\\System32"}])");
  CreateFolderTree(L"C:\\ProgramData\\Real\\logs\\deeper");
  EXPECT_TRUE(fs::is_directory(Host(L"C:\\ProgramData\\Real").string() + ".moved/logs/deeper"));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(Host(L"C:\\Windows\\System32")), {}), before);
}

TEST_F(ProductFoldersTest, CurrentExecutable) {
  EXPECT_EQ(winsim::Machine::Current().HostPath(GetCurrentExePath()), fs::canonical("/proc/self/exe"));
}

TEST_F(ProductFoldersTest, ZipArchive) {
  zip_t* archive = OpenZipArchive(L"C:\\logs.zip");
  ASSERT_NE(archive, nullptr);
  zip_source_t* entry = zip_source_buffer(archive, "line", 4, 0);
  ASSERT_GE(zip_file_add(archive, "log.txt", entry, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(archive), 0);

  int error = 0;
  zip_t* reopened = zip_open(Host(L"C:\\logs.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(zip_get_num_entries(reopened, 0), 1);
  zip_close(reopened);

  EXPECT_EQ(OpenZipArchive(L"Q:\\logs.zip"), nullptr);

  // Nothing is written through a folder that is a link; a link at the
  // archive's name is replaced, never written through.
  WriteFile(L"C:\\victim\\kept.dll", "kept");
  fs::create_directory_symlink(Host(L"C:\\victim"), Host(L"C:\\linked"));
  EXPECT_EQ(OpenZipArchive(L"C:\\linked\\logs.zip"), nullptr);
  fs::create_symlink(Host(L"C:\\victim\\kept.dll"), Host(L"C:\\planted.zip"));
  archive = OpenZipArchive(L"C:\\planted.zip");
  ASSERT_NE(archive, nullptr);
  ASSERT_GE(zip_file_add(archive, "log.txt", zip_source_buffer(archive, "line", 4, 0), 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
  EXPECT_FALSE(fs::is_symlink(Host(L"C:\\planted.zip")));
  EXPECT_EQ(fs::file_size(Host(L"C:\\victim\\kept.dll")), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Host(L"C:\\victim")), {}), 1);
}

class UiLanguageTest : public winsim::testing::MachineTest {
 protected:
  void StoreLocale(const std::wstring& code) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Quorvel 20", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"locale", 0, REG_SZ, reinterpret_cast<const BYTE*>(code.c_str()),
                   static_cast<DWORD>((code.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST_F(UiLanguageTest, StoredCodeOrUserLocale) {
  struct Case {
    const wchar_t* locale;  // null: no value
    LCID user;
    UiLanguage expected;
  };
  const Case cases[] = {
      {nullptr, 1033, English},   {nullptr, 0x0462, French},  {nullptr, 0x200C, English},
      {nullptr, 0x3C0C, English}, {nullptr, 0x1407, German},  {nullptr, 0x040A, Spanish},
      {nullptr, 0x500A, Spanish}, {nullptr, 0x540A, English}, {nullptr, 0x0816, Portuguese},
      {nullptr, 0x0810, Italian}, {nullptr, 0x0819, Russian}, {nullptr, 0x0411, Japanese},
      {L"", 0x0407, German},      {L"ja", 1033, Japanese},    {L"fr", 0x0407, French},
      {L"en", 0x0407, English},   {L"uk", 0x0419, English},   {L"DE", 0x0407, English},
      {L"es", 1033, Spanish},     {L"pt", 1033, Portuguese},  {L"it", 1033, Italian},
      {L"ru", 1033, Russian},     {L"de", 1033, German},
  };
  for (const Case& c : cases) {
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Quorvel 20");
    if (c.locale) StoreLocale(c.locale);
    SetSetting("/locale/user", std::to_string(c.user));
    EXPECT_EQ(GetUiLanguage(), c.expected) << (c.locale ? winsim::ToUtf8(c.locale) : "-") << " " << c.user;
  }
}

TEST(UiLanguage, Codes) {
  EXPECT_EQ(LanguageToCode(Japanese), L"jp");
  EXPECT_EQ(LanguageToCode(German), L"de");
  EXPECT_EQ(LanguageToCode(8), L"en");
  EXPECT_EQ(LanguageToCode(-1), L"en");
  EXPECT_EQ(LanguageCodeToLcid(L"ja"), 0x0411u);
  EXPECT_EQ(LanguageCodeToLcid(L"jp"), 0x0409u);
}

}  // namespace
}  // namespace TrelisInstaller

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>

namespace {

namespace fs = std::filesystem;

class HandleFilesTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Host(L"C:\\d"));
    folder_ = CreateFileW(L"C:\\d", FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(folder_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(folder_);
    MachineTest::TearDown();
  }
  // Renames what `file` holds to `name` in the folder; the last error on failure.
  DWORD Rename(HANDLE file, const std::wstring& name, bool replace) {
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                      (name.size() + 1) * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = folder_;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(WCHAR));
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
               ? ERROR_SUCCESS
               : GetLastError();
  }
  std::string Read(const wchar_t* path) { return winsim::hostfile::Read(Host(path)).value_or("<missing>"); }

  HANDLE folder_ = INVALID_HANDLE_VALUE;
};

// The held file moves under MoveFileExW's rules; a link at the new name is
// replaced, never written through; the handle keeps its file and its sharing
// at the new name.
TEST_F(HandleFilesTest, ARenameThroughTheHandleMovesTheHeldFile) {
  WriteFile(L"C:\\d\\old", "old");
  WriteFile(L"C:\\victim", "intact");
  fs::create_symlink(Host(L"C:\\victim"), Host(L"C:\\d\\link"));
  const HANDLE file = CreateFileW(L"C:\\d\\new", GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file, "new", 3, &written, nullptr));

  EXPECT_EQ(Rename(file, L"old", false), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Rename(file, L"sub\\old", true), ERROR_INVALID_NAME);
  EXPECT_EQ(Rename(file, L"link", true), ERROR_SUCCESS);
  EXPECT_EQ(Read(L"C:\\victim"), "intact");
  EXPECT_EQ(Read(L"C:\\d\\link"), "new");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(Host(L"C:\\d\\link"))));
  // Names are found without regard to case.
  EXPECT_EQ(Rename(file, L"OLD", true), ERROR_SUCCESS);
  EXPECT_EQ(Read(L"C:\\d\\old"), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(L"C:\\d") / "OLD")));
  EXPECT_EQ(GetFileAttributesW(L"C:\\d\\new"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(CreateFileW(L"C:\\d\\old", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // Another entry put at the held file's name is not moved.
  fs::rename(Host(L"C:\\d\\old"), Host(L"C:\\d\\away"));
  WriteFile(L"C:\\d\\old", "planted");
  EXPECT_EQ(Rename(file, L"moved", true), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read(L"C:\\d\\old"), "planted");
  EXPECT_EQ(Read(L"C:\\d\\moved"), "<missing>");
  CloseHandle(file);

  const HANDLE reader = CreateFileW(L"C:\\d\\away", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(Rename(reader, L"moved", true), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
}

}  // namespace

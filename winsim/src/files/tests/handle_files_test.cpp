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
#include <winsim/text.h>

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
  // NtCreateFile of `name` in the folder; the status, with the handle and the
  // information value in `handle` and `information`.
  NTSTATUS Create(const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                  HANDLE& handle, ULONG_PTR& information) {
    std::wstring text = name;
    UNICODE_STRING objectName{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                              static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), folder_, &objectName,
                                 OBJ_CASE_INSENSITIVE,      nullptr, nullptr};
    IO_STATUS_BLOCK status{};
    handle = INVALID_HANDLE_VALUE;
    const NTSTATUS result = NtCreateFile(&handle, access, &attributes, &status, nullptr, 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                         options, nullptr, 0);
    information = status.Information;
    return result;
  }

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

// A delete through a handle takes the entry the handle holds, also after
// someone else renamed it: an entry put at the old name stays.
TEST_F(HandleFilesTest, ADeleteThroughTheHandleTakesTheHeldEntryWhereverItWasRenamed) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    if (folder)
      ASSERT_TRUE(CreateDirectoryW(L"C:\\d\\held", nullptr));
    else
      WriteFile(L"C:\\d\\held", "held");
    HANDLE held = INVALID_HANDLE_VALUE;
    ULONG_PTR information = 0;
    ASSERT_EQ(Create(L"held", DELETE, FILE_OPEN, 0, held, information), STATUS_SUCCESS);
    ASSERT_TRUE(MoveFileExW(L"C:\\d\\held", L"C:\\d\\renamed", 0));
    WriteFile(L"C:\\d\\held", "put there later");
    FILE_DISPOSITION_INFO disposition{TRUE};
    EXPECT_TRUE(SetFileInformationByHandle(held, FileDispositionInfo, &disposition, sizeof disposition));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Host(L"C:\\d\\renamed"))));
    EXPECT_EQ(Read(L"C:\\d\\held"), "put there later");
    CloseHandle(held);
    ASSERT_TRUE(DeleteFileW(L"C:\\d\\held"));
  }
}

// A folder is made relative to the folder's handle where nothing stands, and
// never through a link at the name: the link's target gains nothing.
TEST_F(HandleFilesTest, NtCreateFileMakesAFolderWhereNothingStands) {
  fs::create_directories(Host(L"C:\\d\\folder"));
  fs::create_directories(Host(L"C:\\elsewhere"));
  WriteFile(L"C:\\d\\file", "file");
  fs::create_directory_symlink(Host(L"C:\\elsewhere"), Host(L"C:\\d\\link"));
  fs::create_symlink(Host(L"C:\\elsewhere\\new"), Host(L"C:\\d\\dangling"));
  constexpr ULONG kFolder = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  struct Case {
    const wchar_t* name;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
    ULONG_PTR information;
  } cases[] = {
      {L"new", FILE_CREATE, kFolder, STATUS_SUCCESS, FILE_CREATED},
      {L"NEW", FILE_OPEN_IF, kFolder, STATUS_SUCCESS, FILE_OPENED},
      {L"other", FILE_OPEN_IF, kFolder, STATUS_SUCCESS, FILE_CREATED},
      {L"folder", FILE_CREATE, kFolder, STATUS_OBJECT_NAME_COLLISION, 0},
      {L"file", FILE_OPEN_IF, kFolder, STATUS_NOT_A_DIRECTORY, 0},
      {L"link", FILE_CREATE, kFolder, STATUS_OBJECT_NAME_COLLISION, 0},
      {L"dangling", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_OBJECT_NAME_COLLISION, 0},
      {L"both", FILE_CREATE, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, STATUS_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winsim::ToUtf8(c.name) + " " + std::to_string(c.disposition));
    HANDLE handle = INVALID_HANDLE_VALUE;
    ULONG_PTR information = 0;
    EXPECT_EQ(Create(c.name, FILE_LIST_DIRECTORY, c.disposition, c.options, handle, information), c.status);
    if (c.status != STATUS_SUCCESS) continue;
    EXPECT_EQ(information, c.information);
    // An empty folder, listed through its handle.
    unsigned char buffer[512];
    EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileFullDirectoryRestartInfo, buffer, sizeof buffer));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    CloseHandle(handle);
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(Host(L"C:\\d\\new"))));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(Host(L"C:\\d\\other"))));
  EXPECT_TRUE(fs::is_empty(Host(L"C:\\elsewhere")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Host(L"C:\\d\\link"))));

  SetSetting("/failures/files", R"({"denyWrite": ["C:\\d\\denied"]})");
  HANDLE handle = INVALID_HANDLE_VALUE;
  ULONG_PTR information = 0;
  EXPECT_EQ(Create(L"denied", FILE_LIST_DIRECTORY, FILE_CREATE, kFolder, handle, information),
            STATUS_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(Host(L"C:\\d\\denied")));
}

// A folder holding an open file is not moved, by path or through its
// handle, until the file is closed.
TEST_F(HandleFilesTest, AFolderHoldingAnOpenFileIsNotMoved) {
  WriteFile(L"C:\\d\\sub\\deeper\\open.txt", "open");
  const HANDLE file =
      CreateFileW(L"C:\\d\\sub\\deeper\\open.txt", GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE sub =
      CreateFileW(L"C:\\d\\sub", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(sub, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(L"C:\\d\\sub", L"C:\\d\\byPath", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Rename(sub, L"byHandle", false), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(L"C:\\d\\sub\\deeper\\open.txt"), "open");

  CloseHandle(file);
  EXPECT_EQ(Rename(sub, L"byHandle", false), ERROR_SUCCESS);
  EXPECT_EQ(Read(L"C:\\d\\byHandle\\deeper\\open.txt"), "open");
  CloseHandle(sub);
}

// A tree named relative to a folder handle goes with what it holds; links in
// it, and one at the name itself, go as links and their targets stay.
TEST_F(HandleFilesTest, ATreeIsRemovedRelativeToItsFolder) {
  WriteFile(L"C:\\elsewhere\\kept.txt", "kept");
  WriteFile(L"C:\\d\\tree\\sub\\file.txt", "x");
  fs::create_directory_symlink(Host(L"C:\\elsewhere"), Host(L"C:\\d\\tree\\sub\\link"));
  fs::create_directory_symlink(Host(L"C:\\elsewhere"), Host(L"C:\\d\\linked"));
  WriteFile(L"C:\\d\\file", "file");

  std::wstring failed;
  EXPECT_TRUE(winsim::files::RemoveTreeAt(folder_, L"tree", &failed));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(L"C:\\d\\tree"))));
  EXPECT_TRUE(winsim::files::RemoveTreeAt(folder_, L"linked", &failed));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(L"C:\\d\\linked"))));
  EXPECT_EQ(Read(L"C:\\elsewhere\\kept.txt"), "kept");

  struct Refused {
    const wchar_t* name;
    DWORD error;
  } refused[] = {{L"missing", ERROR_FILE_NOT_FOUND},
                 {L"file", ERROR_DIRECTORY},
                 {L"..", ERROR_INVALID_NAME},
                 {L"sub\\x", ERROR_INVALID_NAME}};
  for (const Refused& r : refused) {
    EXPECT_FALSE(winsim::files::RemoveTreeAt(folder_, r.name, &failed)) << winsim::ToUtf8(r.name);
    EXPECT_EQ(GetLastError(), r.error) << winsim::ToUtf8(r.name);
  }
  EXPECT_EQ(Read(L"C:\\d\\file"), "file");
}

// A listing through the folder's handle gives the names in the order of their
// upper-case forms, whatever case each name has and whatever order the host
// keeps them in.
TEST_F(HandleFilesTest, AListingGivesTheNamesInCaseFoldedOrder) {
  for (const wchar_t* name : {L"b.txt", L"C.log", L"a.TXT", L"\u00e9t\u00e9", L"_x", L"Ba"})
    WriteFile(std::wstring(L"C:\\d\\") + name, "x");
  std::vector<std::wstring> names;
  alignas(8) unsigned char buffer[256];
  while (GetFileInformationByHandleEx(folder_, FileFullDirectoryInfo, buffer, sizeof buffer)) {
    for (auto* entry = reinterpret_cast<FILE_FULL_DIR_INFO*>(buffer);;
         entry = reinterpret_cast<FILE_FULL_DIR_INFO*>(reinterpret_cast<unsigned char*>(entry) +
                                                       entry->NextEntryOffset)) {
      names.emplace_back(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
      if (!entry->NextEntryOffset) break;
    }
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.TXT", L"b.txt", L"Ba", L"C.log", L"_x", L"\u00e9t\u00e9"}));
}

}  // namespace

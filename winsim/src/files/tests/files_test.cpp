/*
 * Checks the simulated Windows file calls against the results and last-error codes that Windows
 * programs expect. Each test builds a small tree on a machine from the MachineTest fixture, calls
 * the API through simulated paths, and compares return values, error codes and the resulting host
 * files. Many tests run a table of cases in a loop, and in some of them a row relies on what
 * earlier rows left behind. Settings written during a test switch on injected failures, extra
 * drives or a user without administrator rights.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handle_files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/sysinfo.h>
#include <winsim/testing/folder_chain.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

using winsim::testing::MachineTest;

// Exists asks through the simulated API, while Read goes to the host file directly. Read therefore
// takes no part in share modes and works while a handle holds the file.
class FilesTest : public MachineTest {
 protected:
  HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
              DWORD flags = 0) {
    // No security attributes and no template file are passed; a test names just the arguments it
    // is about.
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
  bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
  // A file that cannot be read gives "<missing>", which keeps it apart from an empty file, read as
  // "".
  std::string Read(const wchar_t* path) { return winsim::hostfile::Read(Host(path)).value_or("<missing>"); }
};

TEST_F(FilesTest, CreationDispositionsAnswerAsWindows) {
  WriteFile(L"C:\\d\\old.txt", "old");
  struct Case {
    const wchar_t* path;
    DWORD disposition;
    DWORD access;
    bool succeeds;
    DWORD lastError;
    const char* contentAfter;
  };
  // The rows run in order on the same files. The first three leave "old" in old.txt, and
  // CREATE_ALWAYS in the fourth empties it. OPEN_ALWAYS and CREATE_ALWAYS succeed on an existing
  // file and still report ERROR_ALREADY_EXISTS, which is how a caller learns that the file was
  // there before.
  const Case cases[] = {
      {L"C:\\d\\old.txt", CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "old"},
      {L"C:\\d\\old.txt", OPEN_EXISTING, GENERIC_READ, true, ERROR_SUCCESS, "old"},
      {L"C:\\d\\old.txt", OPEN_ALWAYS, GENERIC_READ, true, ERROR_ALREADY_EXISTS, "old"},
      {L"C:\\d\\old.txt", CREATE_ALWAYS, GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, ""},
      {L"C:\\d\\new1.txt", CREATE_NEW, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {L"C:\\d\\new2.txt", OPEN_ALWAYS, GENERIC_WRITE, true, ERROR_SUCCESS, ""},
      {L"C:\\d\\none.txt", OPEN_EXISTING, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {L"C:\\d\\none.txt", TRUNCATE_EXISTING, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {L"C:\\nodir\\x.txt", CREATE_ALWAYS, GENERIC_WRITE, false, ERROR_PATH_NOT_FOUND, "<missing>"},
      {L"C:\\d", OPEN_EXISTING, GENERIC_READ, false, ERROR_ACCESS_DENIED,
       "<missing>"},  // a folder is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << winsim::ToUtf8(c.path) << " disposition " << c.disposition);
    // An odd starting value shows that a successful open really resets the last error to
    // ERROR_SUCCESS, and does not just leave it untouched.
    SetLastError(12345);
    HANDLE h = Open(c.path, c.access, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    // Checked after failures too: a refused open must neither create a file nor empty one.
    EXPECT_EQ(Read(c.path), c.contentAfter);
  }
}

TEST_F(FilesTest, ReadsWritesAndSeeks) {
  HANDLE h = Open(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  // The global scope is needed because the fixture has a WriteFile of its own that hides the API
  // function.
  ASSERT_TRUE(::WriteFile(h, "hello world", 11, &done, nullptr));
  EXPECT_EQ(done, 11u);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  LARGE_INTEGER distance{};
  // Five back from the end of 11 bytes is position 6, where "world" begins.
  distance.QuadPart = -5;
  LARGE_INTEGER position{};
  ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[16] = {};
  // The buffer asks for 16 bytes and 5 are left; a short read is a success, and done tells how
  // many arrived.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "world");
  // Reading at the end also succeeds, with zero bytes, so callers must look at the count and not
  // at the return value.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // end of file
  distance.QuadPart = -1;
  // One before the beginning would be a negative position, which is refused.
  EXPECT_FALSE(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));

  h = Open(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ);
  // The handle was opened for reading alone, so the write is refused by the access it was given,
  // not by the file.
  EXPECT_FALSE(::WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Starts at a value other than zero to show that the call really writes the high half of the
  // size.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  CloseHandle(h);
  // The same handle value after closing is no longer known.
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, ShareModesBetweenHandles) {
  WriteFile(L"C:\\s.txt", "x");
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  };
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  // Sharing is checked both ways: the first handle must share what the second wants to do, and the
  // second must share what the first already does. In the fourth row the reader shares only
  // reading while a writer has the file open, so it fails; the fifth row adds write sharing and
  // succeeds. DELETE access counts in the same way, as the last row shows.
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // second must share writing
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {rw, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {rw, 0, FILE_READ_ATTRIBUTES, 0, true},  // no data access, no conflict
      {DELETE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2
                                    << "/" << c.share2);
    HANDLE first = Open(L"C:\\s.txt", c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Another letter case on purpose: the conflict must be found by file, not by the spelling of
    // its path.
    HANDLE second = Open(L"c:\\S.TXT", c.access2, c.share2);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    // Closing the first handle gives the next row a file that nobody holds.
    CloseHandle(first);
  }
}

TEST_F(FilesTest, ShareModesHoldAcrossProcessesUntilTheHolderEnds) {
  WriteFile(L"C:\\held.txt", "x");
  // The pipe tells the parent when the child has the file open; without it the parent could try
  // too early and find no conflict.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the file with no sharing, reports the result and then sleeps. It never closes
  // the handle, so the hold can end only with the process.
  if (child == 0) {
    HANDLE h = CreateFileW(L"C:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const char ok = h != INVALID_HANDLE_VALUE ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    // Leaves without running the test framework's cleanup, which belongs to the parent.
    std::_Exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried its open.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_EQ(Open(L"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A deletion counts as a use of the file that the holder did not share, so it gets the same
  // error as the open.
  EXPECT_FALSE(DeleteFileW(L"C:\\held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child was killed and waited for, so it is certainly gone; its hold must have ended with it
  // although CloseHandle was never called.
  EXPECT_TRUE(DeleteFileW(L"C:\\held.txt"));
}

// A process that moves to another machine keeps that machine's open handles
// there, also once the machine it left is gone.
TEST_F(FilesTest, HandlesAreRecordedOnTheMachineInUse) {
  // A first open and close makes the process work with handles on the first machine before it
  // changes over.
  HANDLE first = Open(L"C:\\first.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  const winsim::testing::TempDir other;
  winsim::Machine::Use(other.path());
  // With the first machine's system folder gone, a handle still recorded there could not cause the
  // conflict expected below.
  std::filesystem::remove_all(root() / "system");

  HANDLE held = Open(L"C:\\held.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The second open shares reading and writing, so the refusal comes from the first handle, which
  // shares nothing.
  EXPECT_EQ(Open(L"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  // Back to the fixture's own machine before the other one's temporary folder goes away with this
  // scope.
  winsim::Machine::Use(root());
}

TEST_F(FilesTest, ReadOnlyMapsKeepTheirFileOpen) {
  WriteFile(L"C:\\d\\page.htm", "<html/>");
  WriteFile(L"C:\\d\\empty.htm", "");
  HANDLE file = Open(L"C:\\d\\page.htm", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The file handle is closed before the view is made and the mapping handle before the view is
  // read, so in the end the view alone keeps the file open.
  CloseHandle(file);
  // A length of zero maps the whole file.
  const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  CloseHandle(mapping);
  EXPECT_EQ(std::string(view, 7), "<html/>");
  // The view still holds the file open for reading without write sharing.
  EXPECT_EQ(Open(L"C:\\d\\page.htm", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address stopped being a view with the first call, so a second one is refused.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  file = Open(L"C:\\d\\page.htm", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  // A read-only mapping needs read access, and this handle was opened for writing alone.
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(file);

  // An empty file has nothing to map, so creating the mapping already fails, with an error of its
  // own.
  file = Open(L"C:\\d\\empty.htm", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(file);

  // The setting names the error to inject: 8 is ERROR_NOT_ENOUGH_MEMORY. The mapping itself still
  // works and only the view fails.
  SetSetting("/failures/MapViewOfFile", "8");
  file = Open(L"C:\\d\\page.htm", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const HANDLE failing = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  EXPECT_EQ(MapViewOfFile(failing, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  CloseHandle(failing);
  CloseHandle(file);
}

TEST_F(FilesTest, DeleteFileRefusesWhatWindowsRefuses) {
  WriteFile(L"C:\\d\\ro.txt", "x");
  WriteFile(L"C:\\d\\open.txt", "x");
  WriteFile(L"C:\\d\\shared.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\d\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // This handle shares no deletion and blocks it; the next one shares it, so shared.txt can be
  // deleted while it is open.
  HANDLE open = Open(L"C:\\d\\open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  HANDLE shared = Open(L"C:\\d\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  struct Case {
    const wchar_t* path;
    bool deleted;
    DWORD error;
  };
  // A missing file in an existing folder and a missing folder give different codes, and a folder
  // is refused as access denied, not as missing.
  const Case cases[] = {
      {L"C:\\d\\ro.txt", false, ERROR_ACCESS_DENIED},    {L"C:\\d\\open.txt", false, ERROR_SHARING_VIOLATION},
      {L"C:\\d\\shared.txt", true, ERROR_SUCCESS},       {L"C:\\d", false, ERROR_ACCESS_DENIED},
      {L"C:\\d\\none.txt", false, ERROR_FILE_NOT_FOUND}, {L"C:\\none\\none.txt", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winsim::ToUtf8(c.path));
    // Reset for each row, because the successful deletion is expected to leave ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(DeleteFileW(c.path) != FALSE, c.deleted);
    EXPECT_EQ(GetLastError(), c.error);
  }
  CloseHandle(open);
  CloseHandle(shared);
  // The same two files can be deleted once their obstacles are gone, which shows that the refusals
  // changed nothing lasting.
  EXPECT_TRUE(DeleteFileW(L"C:\\d\\open.txt"));
  EXPECT_TRUE(SetFileAttributesW(L"C:\\d\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(L"C:\\d\\ro.txt"));
}

TEST_F(FilesTest, ARunningProgramCannotBeDeleted) {
  WriteFile(L"C:\\app\\app.exe", "program");
  WriteFile(L"C:\\app\\lib.dll", "library");
  // Stands in for a running program, with its image and one loaded library, without executing the
  // file's text.
  winsim::process::SimulatedProcess simulated;
  simulated.imagePath = L"C:\\app\\app.exe";
  simulated.modules = {L"C:\\app\\lib.dll"};
  HANDLE process = winsim::process::StartSimulatedProcess(simulated);
  ASSERT_NE(process, nullptr);
  // Both the image and the library are protected, and the first path is written in another case.
  // The code is ERROR_ACCESS_DENIED, not the sharing violation that an open handle gives.
  for (const wchar_t* path : {L"C:\\APP\\app.exe", L"C:\\app\\lib.dll"}) {
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  std::wstring failed;
  EXPECT_FALSE(winsim::files::RemoveTree(L"C:\\app", &failed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The removal names the entry that stopped it, here the first of the two files in use.
  EXPECT_EQ(failed, L"C:\\app\\app.exe");
  ASSERT_TRUE(TerminateProcess(process, 1));
  // Waiting makes sure the process has ended before the files are expected to be free.
  ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_TRUE(DeleteFileW(L"C:\\app\\app.exe"));
  EXPECT_TRUE(DeleteFileW(L"C:\\app\\lib.dll"));
  EXPECT_TRUE(winsim::files::RemoveTree(L"C:\\app"));
  EXPECT_FALSE(Exists(L"C:\\app"));
}

TEST_F(FilesTest, FoldersAreCreatedAndRemovedWithWindowsCodes) {
  EXPECT_TRUE(CreateDirectoryW(L"C:\\top", nullptr));
  // Names that differ in case alone are the same folder.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\TOP", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(L"C:\\none\\sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WriteFile(L"C:\\top\\f.txt", "x");
  struct Case {
    const wchar_t* path;
    DWORD error;
  };
  // When the last name is missing the code is ERROR_FILE_NOT_FOUND; when a folder above it is
  // missing it is ERROR_PATH_NOT_FOUND. A file given to RemoveDirectoryW is neither, and has its
  // own code.
  const Case failures[] = {
      {L"C:\\top", ERROR_DIR_NOT_EMPTY},
      {L"C:\\top\\f.txt", ERROR_DIRECTORY},
      {L"C:\\missing", ERROR_FILE_NOT_FOUND},
      {L"C:\\missing\\sub", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(winsim::ToUtf8(c.path));
    EXPECT_FALSE(RemoveDirectoryW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(DeleteFileW(L"C:\\top\\f.txt"));
  // A closing backslash is accepted, and the folder is empty now that f.txt is gone.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\top\\"));
  EXPECT_FALSE(Exists(L"C:\\top"));
}

// A path longer than the host takes in one call: 24 folders of 200-letter names.
TEST_F(FilesTest, APathLongerThanTheHostTakesWorksThroughEveryCall) {
  // Each level adds 200 letters and a separator, so 24 levels make 24 * 201 = 4824 characters,
  // above the 4096 checked below even before the host's own prefix.
  constexpr int kDepth = 24;
  const std::string name(200, 'd');
  // The helper is asked for one level fewer, so that the deepest folder is made by
  // CreateDirectoryW and the API meets the long path itself.
  winsim::testing::MakeFolderChain(Host(L"C:\\Deep"), kDepth - 1, name);
  std::wstring deepest = L"C:\\Deep";
  for (int level = 0; level < kDepth; ++level) deepest += L"\\" + winsim::FromUtf8(name);
  ASSERT_TRUE(CreateDirectoryW(deepest.c_str(), nullptr)) << GetLastError();
  // Guards the test's own premise: with a shorter path the calls below would prove nothing about
  // length.
  ASSERT_GT(Host(deepest).native().size(), 4096u);
  const std::wstring file = deepest + L"\\File.txt";
  HANDLE handle = Open(file.c_str(), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(handle, "deep", 4, &written, nullptr));
  CloseHandle(handle);
  // Every name is found whatever its letter case.
  std::wstring upper = winsim::ToUpper(file);
  // The upper-case path must find the file at the bottom through 24 lower-case folders.
  EXPECT_EQ(GetFileAttributesW(upper.c_str()), FILE_ATTRIBUTE_ARCHIVE);

  const std::wstring copy = deepest + L"\\copy.txt";
  const std::wstring moved = deepest + L"\\moved.txt";
  // TRUE means that an existing copy would be an error.
  EXPECT_TRUE(CopyFileW(file.c_str(), copy.c_str(), TRUE));
  EXPECT_TRUE(MoveFileExW(copy.c_str(), moved.c_str(), 0));
  handle = Open(moved.c_str(), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  char bytes[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(handle, bytes, sizeof bytes, &read, nullptr));
  CloseHandle(handle);
  EXPECT_EQ(std::string(bytes, read), "deep");

  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((deepest + L"\\*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  // The copy was renamed, so its old name must not be listed; the dots come first and the names
  // follow in order.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"File.txt", L"moved.txt"}));

  // The removal stops at a read-only file and names it; cleared, the tree goes.
  ASSERT_TRUE(SetFileAttributesW(moved.c_str(), FILE_ATTRIBUTE_READONLY));
  std::wstring failed;
  // File.txt comes before moved.txt and is already gone when the read-only file stops the removal.
  // Nothing is put back after a failure.
  EXPECT_FALSE(winsim::files::RemoveTree(L"C:\\Deep", &failed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(failed, moved);
  EXPECT_FALSE(Exists(file.c_str()));
  ASSERT_TRUE(SetFileAttributesW(moved.c_str(), FILE_ATTRIBUTE_NORMAL));
  // A second call takes up the tree where the first one stopped.
  EXPECT_TRUE(winsim::files::RemoveTree(L"C:\\Deep", &failed));
  EXPECT_FALSE(Exists(L"C:\\Deep"));
}

// What DeleteFileW or RemoveDirectoryW refuses stops the removal of a tree at
// that entry; links go as links, never entered; what the machine kept about
// the removed entries goes with them.
TEST_F(FilesTest, ATreeIsRemovedUnderTheRulesOfEachEntry) {
  WriteFile(L"C:\\keep\\k.txt", "kept");
  // Builds the same tree for each case: files at three levels, one link to a folder and one to a
  // file outside the tree, and hidden attributes on the root and on a.txt. The outside file shows
  // whether a link was followed, and the attributes show whether metadata outlived its entry.
  const auto makeTree = [this](const std::wstring& root) {
    WriteFile(root + L"\\a.txt", "a");
    WriteFile(root + L"\\sub\\b.txt", "b");
    WriteFile(root + L"\\sub\\deeper\\c.txt", "c");
    ASSERT_TRUE(
        CreateSymbolicLinkW((root + L"\\sub\\link").c_str(), L"C:\\keep", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(CreateSymbolicLinkW((root + L"\\flink").c_str(), L"C:\\keep\\k.txt", 0));
    ASSERT_TRUE(SetFileAttributesW((root + L"\\a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_HIDDEN));
  };
  // Shared by the cases that hold a handle: place opens it and lift closes it, both through a
  // reference to this variable.
  HANDLE held = INVALID_HANDLE_VALUE;
  struct Case {
    const char* obstacle;
    // place sets up the obstacle below the given root, and lift takes it away so that the same
    // tree can be removed after all.
    std::function<void(const std::wstring&root)> place, lift;
    const wchar_t* failed;  // below the root; nullptr when the tree goes
    DWORD error;
  };
  // The expected path shows how far the removal came. A read-only or held folder is itself named,
  // after its contents went. A folder denied for writing is never reached: its file c.txt is
  // refused first, so that is the path reported.
  const Case cases[] = {
      {"none", [](auto&) {}, [](auto&) {}, nullptr, ERROR_SUCCESS},
      {"read-only file",
       [](const std::wstring& root) {
         SetFileAttributesW((root + L"\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       [](const std::wstring& root) {
         SetFileAttributesW((root + L"\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
       },
       L"\\sub\\b.txt", ERROR_ACCESS_DENIED},
      {"file open without delete sharing",
       [&](const std::wstring& root) {
         held = Open((root + L"\\sub\\deeper\\c.txt").c_str(), GENERIC_READ, FILE_SHARE_READ);
       },
       [&](auto&) { CloseHandle(held); }, L"\\sub\\deeper\\c.txt", ERROR_SHARING_VIOLATION},
      {"read-only folder",
       [](const std::wstring& root) {
         SetFileAttributesW((root + L"\\sub\\deeper").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       [](const std::wstring& root) {
         SetFileAttributesW((root + L"\\sub\\deeper").c_str(), FILE_ATTRIBUTE_NORMAL);
       },
       L"\\sub\\deeper", ERROR_ACCESS_DENIED},
      {"folder open without delete sharing",
       [&](const std::wstring& root) {
         // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS.
         held = Open((root + L"\\sub").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS);
       },
       [&](auto&) { CloseHandle(held); }, L"\\sub", ERROR_SHARING_VIOLATION},
      {"folder denied for writing",
       [this](const std::wstring& root) {
         // The path goes into JSON, where backslashes are doubled. Taking "C:\" off the root
         // leaves a bare name to insert: "C:\t5" becomes "t5", and the text reads
         // "C:\\t5\\sub\\deeper".
         SetSetting("/failures/files",
                    R"({"denyWrite": ["C:\\)" + winsim::ToUtf8(root.substr(3)) + R"(\\sub\\deeper"]})");
       },
       [this](auto&) { SetSetting("/failures/files", "{}"); }, L"\\sub\\deeper\\c.txt", ERROR_ACCESS_DENIED},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstacle);
    // A new root for each case, C:\t0, C:\t1 and so on, keeps the attributes of one case away from
    // the next.
    const std::wstring root = L"C:\\t" + std::to_wstring(index++);
    makeTree(root);
    c.place(root);
    std::wstring failed;
    const bool removed = winsim::files::RemoveTree(root, &failed);
    if (c.failed) {
      EXPECT_FALSE(removed);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(failed, root + c.failed);
      // The reported entry must still be there; a refusal that had removed it anyway would be
      // caught here.
      EXPECT_TRUE(Exists((root + c.failed).c_str()));
      c.lift(root);
      // With the obstacle lifted the rest goes, so a stopped removal leaves a tree that can still
      // be removed.
      EXPECT_TRUE(winsim::files::RemoveTree(root, &failed)) << GetLastError();
    } else {
      EXPECT_TRUE(removed) << GetLastError();
    }
    EXPECT_FALSE(Exists(root.c_str()));
    // Both links in the tree led to this folder or file, so a removal that followed either would
    // have destroyed it.
    EXPECT_EQ(Read(L"C:\\keep\\k.txt"), "kept");
    // Made again where hidden ones were removed, the folder and the file are not hidden.
    WriteFile(root + L"\\a.txt", "again");
    // If the removed root had left its metadata behind, the new folder of the same name would come
    // up hidden.
    EXPECT_EQ(GetFileAttributesW(root.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW((root + L"\\a.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  }

  std::wstring failed;
  // A missing root is an error and is itself named as the failed path.
  EXPECT_FALSE(winsim::files::RemoveTree(L"C:\\missing", &failed));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(failed, L"C:\\missing");
  // A folder that is itself a link goes alone.
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\junction", L"C:\\keep"));
  // The junction goes and the folder behind it keeps its file, as the last check shows.
  EXPECT_TRUE(winsim::files::RemoveTree(L"C:\\junction", &failed));
  EXPECT_FALSE(Exists(L"C:\\junction"));
  EXPECT_EQ(Read(L"C:\\keep\\k.txt"), "kept");
}

TEST_F(FilesTest, LinksAreRemovedWithoutTheirTargets) {
  WriteFile(L"C:\\target\\keep.txt", "keep");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\tree", nullptr));
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\tree\\junction", L"C:\\target"));
  ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\tree\\dirlink", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\tree\\filelink", L"C:\\target\\keep.txt", 0));

  // The attributes describe the link, not what it leads to: a folder link carries the folder and
  // reparse bits, a file link the archive and reparse bits.
  EXPECT_EQ(GetFileAttributesW(L"C:\\tree\\junction"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(L"C:\\tree\\filelink"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(Read(L"C:\\tree\\junction\\keep.txt"), "keep");
  // A junction counts as a folder, so DeleteFileW refuses it just as it refuses C:\d in the
  // deletion test; RemoveDirectoryW is the call for it.
  EXPECT_FALSE(DeleteFileW(L"C:\\tree\\junction"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(RemoveDirectoryW(L"C:\\tree\\junction"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\tree\\dirlink"));
  EXPECT_TRUE(DeleteFileW(L"C:\\tree\\filelink"));
  // RemoveDirectoryW takes empty folders only, so this also proves that all three links are gone.
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\tree"));
  EXPECT_EQ(Read(L"C:\\target\\keep.txt"), "keep");

  SetSetting("/isAdmin", "false");
  // Creating a symbolic link takes a right that the user without administrator rights lacks, and
  // the code says so instead of a plain access denial.
  EXPECT_FALSE(CreateSymbolicLinkW(L"C:\\l", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
}

// A link is never followed where a new file is created or where the caller
// asks for the link itself; pipes and devices open at once and say what they are.
TEST_F(FilesTest, LinksPipesAndDevicesAreOpenedWithoutFollowingOrBlocking) {
  WriteFile(L"C:\\target\\keep.txt", "keep");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\l", nullptr));
  ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\l\\filelink", L"C:\\target\\keep.txt", 0));
  ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\l\\dangling", L"C:\\target\\new.txt", 0));
  // Links and pipes of the host itself are put in directly, as no call of the simulated API used
  // here makes them.
  std::filesystem::create_symlink("/dev/zero", Host(L"C:\\l\\zero"));
  ASSERT_EQ(::mkfifo(Host(L"C:\\l\\fifo").c_str(), 0600), 0);

  for (const wchar_t* link : {L"C:\\l\\filelink", L"C:\\l\\dangling"}) {
    // CREATE_NEW must find the link's own name taken, even when the link leads nowhere. Following
    // the dangling link would create new.txt in the target folder, which the check after the loop
    // rules out.
    EXPECT_EQ(Open(link, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_FALSE(Exists(L"C:\\target\\new.txt"));

  BY_HANDLE_FILE_INFORMATION info{};
  char buffer[16];
  // A starting value of 99 shows that the zero further down was really written by ReadFile.
  DWORD read = 99;
  HANDLE h =
      Open(L"C:\\l\\filelink", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, so its reparse bit shows, and reading
  // gives no bytes of the target.
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);
  CloseHandle(h);

  h = Open(L"C:\\l\\filelink", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  // Without the flag the same path leads to the target: no reparse bit, and a size of 4 for
  // "keep".
  EXPECT_FALSE(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(info.nFileSizeLow, 4u);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "keep");
  CloseHandle(h);

  // Opening a pipe for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test; it has to return at once, and the read has to give zero bytes.
  h = Open(L"C:\\l\\fifo", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_PIPE);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 0u);
  CloseHandle(h);

  h = Open(L"C:\\l\\zero", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The link leads to /dev/zero, and the handle reports the character device behind it. Nothing is
  // read from it, as it never ends.
  EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
  CloseHandle(h);
}

TEST_F(FilesTest, AttributesAreKeptPerEntry) {
  WriteFile(L"C:\\a.txt", "x");
  EXPECT_EQ(GetFileAttributesW(L"C:\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  // Setting attributes replaces the whole set, so the archive bit that a new file starts with is
  // gone afterwards.
  const DWORD set = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(L"C:\\A.TXT", set));
  EXPECT_EQ(GetFileAttributesW(L"C:\\a.txt"), set);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Windows", FILE_ATTRIBUTE_HIDDEN));
  // The folder bit cannot be set or lost this way; it is added to whatever was stored.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  HANDLE h =
      Open(L"C:\\hidden.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  // The file was created read-only and is still writable through the handle that created it.
  // Programs rely on this to write a file and leave it protected.
  EXPECT_TRUE(::WriteFile(h, "x", 1, &done, nullptr));  // read-only applies to later opens
  CloseHandle(h);
  // The archive bit is added to the attributes given at creation.
  EXPECT_EQ(GetFileAttributesW(L"C:\\hidden.txt"),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // A later open for writing meets the read-only attribute and is refused.
  EXPECT_EQ(Open(L"C:\\hidden.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(PathFileExistsW(L"C:\\hidden.txt"));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows"));
  EXPECT_FALSE(PathFileExistsW(L"C:\\nothing"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, CreationTimeIsKeptAndSettable) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\Windows", GetFileExInfoStandard, &data));
  EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);  // made with the machine

  // Changing a time needs only FILE_WRITE_ATTRIBUTES, and the backup flag is what lets a folder be
  // opened at all.
  HANDLE h =
      Open(L"C:\\Windows", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const ULONGLONG created = 132000000000000000ULL;
  // FILETIME holds the 64-bit count in two halves: the low 32 bits first, then the rest shifted
  // down.
  const FILETIME creation{static_cast<DWORD>(created & 0xFFFFFFFF), static_cast<DWORD>(created >> 32)};
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, nullptr));
  FILETIME read{};
  ASSERT_TRUE(GetFileTime(h, &read, nullptr, nullptr));
  CloseHandle(h);
  EXPECT_EQ(read.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(read.dwHighDateTime, creation.dwHighDateTime);
  // Another spelling, in lower case and with a closing backslash, must reach the same stored time.
  ASSERT_TRUE(GetFileAttributesExW(L"C:\\windows\\", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftCreationTime.dwHighDateTime, creation.dwHighDateTime);
}

TEST_F(FilesTest, CopyAndMoveFollowWindowsRules) {
  WriteFile(L"C:\\src.txt", "source");
  WriteFile(L"C:\\dst.txt", "target");
  // The last argument TRUE forbids replacing: the copy fails and the target keeps its text. With
  // FALSE the same copy goes through.
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Read(L"C:\\dst.txt"), "target");
  EXPECT_TRUE(CopyFileW(L"C:\\src.txt", L"C:\\dst.txt", FALSE));
  EXPECT_EQ(Read(L"C:\\dst.txt"), "source");
  EXPECT_FALSE(CopyFileW(L"C:\\none.txt", L"C:\\x.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  WriteFile(L"C:\\other.txt", "other");
  // A move onto an existing file reports ERROR_ALREADY_EXISTS, where the copy above reported
  // ERROR_FILE_EXISTS.
  EXPECT_FALSE(MoveFileExW(L"C:\\other.txt", L"C:\\dst.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetFileAttributesW(L"C:\\other.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(MoveFileExW(L"C:\\other.txt", L"C:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(L"C:\\dst.txt"), "other");
  // The moved file brings its own attributes along; those of the replaced file do not survive.
  EXPECT_EQ(GetFileAttributesW(L"C:\\dst.txt"), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(Exists(L"C:\\other.txt"));

  // Adds a second drive to the machine's table. Its folder has to be made on the host as well
  // before files can go there.
  SetSetting("/drives/1", R"({"letter":"D","folder":"drive_d","type":"fixed"})");
  std::filesystem::create_directories(root() / "drive_d");
  // Between drives a rename is impossible, so the move is refused unless the caller allows a copy
  // followed by a deletion.
  EXPECT_FALSE(MoveFileExW(L"C:\\dst.txt", L"D:\\dst.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileExW(L"C:\\dst.txt", L"D:\\dst.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(Read(L"D:\\dst.txt"), "other");
  EXPECT_TRUE(MoveFileExW(L"D:\\dst.txt", L"C:\\dst.txt", MOVEFILE_COPY_ALLOWED));

  HANDLE h = Open(L"C:\\dst.txt", GENERIC_READ, FILE_SHARE_READ);
  // The open handle does not share deletion, and renaming a file needs just that.
  EXPECT_FALSE(MoveFileExW(L"C:\\dst.txt", L"C:\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
}

// A held file renamed through its handle: the handle follows it, and nobody
// else may write or delete it at its new name while it is held.
TEST_F(FilesTest, AHeldFileIsRenamedThroughItsHandle) {
  const auto rename = [](HANDLE file, const std::wstring& to, bool replace) {
    // The structure already holds one character of the name, so there is room for the whole name
    // and a final null, and the vector starts zeroed.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace;
    // The length is in bytes, not characters, and leaves out the final null.
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
    std::copy(to.begin(), to.end(), info->FileName);
    SetLastError(0);
    const BOOL renamed =
        SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
    // Gives the result as one code, so that each call below can be checked in a single line.
    return renamed ? ERROR_SUCCESS : GetLastError();
  };
  WriteFile(L"C:\\d\\setup.tmp", "checked");
  WriteFile(L"C:\\d\\taken.exe", "other");
  // Renaming through a handle needs DELETE access. Sharing nothing but reading keeps others from
  // writing or deleting the file meanwhile.
  const HANDLE held = Open(L"C:\\d\\setup.tmp", GENERIC_READ | DELETE, FILE_SHARE_READ);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The reader has to share deletion, because the held handle has DELETE access; without that this
  // open would fail.
  const HANDLE reader = Open(L"C:\\d\\setup.tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  const HANDLE readOnly = Open(L"C:\\d\\taken.exe", GENERIC_READ, FILE_SHARE_READ);
  // This handle has no DELETE access, so the rename is refused although its file exists and the
  // new name is free.
  EXPECT_EQ(rename(readOnly, L"C:\\d\\other.exe", false), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(rename(held, L"C:\\d\\taken.exe", false), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(readOnly);

  // Succeeds with the second reader still open, as that reader shares deletion.
  EXPECT_EQ(rename(held, L"C:\\d\\setup.exe", false), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(Exists(L"C:\\d\\setup.tmp"));
  EXPECT_EQ(Read(L"C:\\d\\setup.exe"), "checked");
  // The new handle shares everything, so the refusal can come only from the held one, which
  // therefore still guards the file under its new name.
  EXPECT_EQ(Open(L"C:\\d\\setup.exe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(L"C:\\d\\setup.exe"));
  CloseHandle(reader);

  // Another entry put at the handle's name is not renamed.
  const HANDLE moving = Open(L"C:\\d\\taken.exe", GENERIC_READ | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  // Done on the host directly, behind the back of the simulated calls, so the open handle still
  // knows the file by its old name.
  std::filesystem::rename(Host(L"C:\\d\\taken.exe"), Host(L"C:\\d\\aside.exe"));
  WriteFile(L"C:\\d\\taken.exe", "planted");
  // The name now belongs to another file. Renaming it would move the planted one, so the call must
  // notice the change and fail, leaving both names as they are.
  EXPECT_EQ(rename(moving, L"C:\\d\\moved.exe", false), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Read(L"C:\\d\\taken.exe"), "planted");
  EXPECT_FALSE(Exists(L"C:\\d\\moved.exe"));
  CloseHandle(moving);
  CloseHandle(held);
}

TEST_F(FilesTest, SearchListsDotsFirstThenNamesWithoutRegardToCase) {
  WriteFile(L"C:\\f\\b.msi", "1");
  WriteFile(L"C:\\f\\A.txt", "22");
  WriteFile(L"C:\\f\\c.MSI", "333");
  ASSERT_TRUE(CreateDirectoryW(L"C:\\f\\Sub", nullptr));
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\f\\link", L"C:\\Windows"));
  // Collects the names a pattern finds. A failed search comes back as one entry such as "error 2",
  // so that errors and lists can be compared in the same way.
  auto list = [](const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE)
      return std::vector<std::wstring>{L"error " + std::to_wstring(GetLastError())};
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // The loop ends on any failure of FindNextFileW; this tells a finished listing from a broken
    // one.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::wstring>;
  // Ordered without regard to case: a byte order would put "Sub" before "b.msi".
  EXPECT_EQ(list(L"C:\\f\\*"), (V{L".", L"..", L"A.txt", L"b.msi", L"c.MSI", L"link", L"Sub"}));
  EXPECT_EQ(list(L"C:\\f\\*.msi"), (V{L"b.msi", L"c.MSI"}));
  // The "?" stands for exactly one character and must be followed by a period. ".." fits, with its
  // first period as that character, while "." is too short. Forward slashes and another case in
  // the folder's name make no difference.
  EXPECT_EQ(list(L"c:/F/?.*"), (V{L"..", L"A.txt", L"b.msi", L"c.MSI"}));
  // Error 2 means that the folder exists and nothing in it matches; error 3, in the next check,
  // means that the folder itself is missing.
  EXPECT_EQ(list(L"C:\\f\\*.exe"), (V{L"error 2"}));
  EXPECT_EQ(list(L"C:\\none\\*"), (V{L"error 3"}));
  EXPECT_EQ(list(L"C:\\*").front(), L"f");  // a drive's root has no "." and ".."

  WIN32_FIND_DATAW data{};
  // A search for a plain name returns that entry itself. The link is not followed, and its tag
  // says that it is a junction.
  HANDLE h = FindFirstFileW(L"C:\\f\\link", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_MOUNT_POINT);
  FindClose(h);
  h = FindFirstFileW(L"C:\\f\\c.msi", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The size belongs to c.MSI, whose text "333" has three characters, so the lower-case name found
  // the right file.
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_FALSE(CloseHandle(nullptr));
  FindClose(h);
}

TEST_F(FilesTest, PathNames) {
  // Kept so that the end of the test can put it back; the tests after this one in the same process
  // depend on it.
  const auto hostCwd = std::filesystem::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Windows"));
  wchar_t buffer[MAX_PATH];
  // On success the length leaves out the terminator: "C:\Windows" has 10 characters.
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 10u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\Windows");
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  const Case cases[] = {
      {L"a.txt", L"C:\\Windows\\a.txt"},
      {L"..\\x\\.\\y", L"C:\\x\\y"},
      {L"\\top", L"C:\\top"},
      {L"D:\\p/q\\..\\r", L"D:\\p\\r"},
      {L"C:\\a\\..\\..\\b", L"C:\\b"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"\\\\?\\C:\\long\\path", L"C:\\long\\path"},
  };
  for (const Case& c : cases) {
    LPWSTR part = nullptr;
    ASSERT_GT(GetFullPathNameW(c.in, MAX_PATH, buffer, &part), 0u);
    EXPECT_EQ(std::wstring(buffer), c.out);
  }
  LPWSTR part = nullptr;
  GetFullPathNameW(L"a.txt", MAX_PATH, buffer, &part);
  // The part pointer leads into the buffer, to the last name of the path.
  EXPECT_EQ(std::wstring(part), L"a.txt");
  // "C:\Windows\a.txt" has 16 characters. A buffer that is too small gets the size needed, so the
  // terminator makes it 17.
  EXPECT_EQ(GetFullPathNameW(L"a.txt", 5, buffer, nullptr), 17u);  // needed size with terminator

  // The machine keeps no short aliases: PROGRA~1 is not found, and the short form of "C:\Program
  // Files" is the 16-character name itself.
  EXPECT_EQ(GetLongPathNameW(L"C:\\PROGRA~1", buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLongPathNameW(L"C:\\Program Files", buffer, MAX_PATH), 16u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\Program Files");
  EXPECT_EQ(GetShortPathNameW(L"C:\\Program Files", buffer, MAX_PATH), 16u);
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\none"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A drive that does not exist gives ERROR_PATH_NOT_FOUND, unlike a missing folder on a drive
  // that does.
  EXPECT_FALSE(SetCurrentDirectoryW(L"Q:\\"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  std::filesystem::current_path(hostCwd);
}

TEST_F(FilesTest, NamesWindowsRefusesAreInvalidAndTrailingPeriodsAndBlanksAreTrimmed) {
  ASSERT_TRUE(CreateDirectoryW(L"C:\\d", nullptr));
  const wchar_t* refused[] = {
      L"C:\\d\\a\"b", L"C:\\d\\a|b",        L"C:\\d\\a?b",       L"C:\\d\\a*b",        L"C:\\d\\a<b",
      L"C:\\d\\a>b",  L"C:\\d\\a\tb",       L"C:\\d\\a\x1f",     L"C:\\d\\CON",        L"C:\\d\\nul.txt",
      L"C:\\d\\Aux",  L"C:\\d\\PRN.tar.gz", L"C:\\d\\com1",      L"C:\\d\\LPT9.log",   L"C:\\d\\con .txt",
      L"C:\\d\\NUL.", L"C:\\d\\CON\\x.txt", L"C:\\d\\a?\\x.txt", L"\\\\?\\C:\\d\\a?b",
  };
  for (const wchar_t* path : refused) {
    SCOPED_TRACE(winsim::ToUtf8(path));
    // Cleared first, so that a code left over from the previous row cannot pass for the answer.
    SetLastError(0);
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(CreateDirectoryW(path, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  // Looks at the host folder, as a refused name might have been created there in some other
  // spelling.
  EXPECT_TRUE(std::filesystem::is_empty(Host(L"C:\\d")));
  // Names that only look like devices are ordinary.
  for (const wchar_t* path : {L"C:\\d\\CONSOLE", L"C:\\d\\com10", L"C:\\d\\lpt0.txt", L"C:\\d\\x.con"}) {
    SCOPED_TRACE(winsim::ToUtf8(path));
    HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
    // A device number is a single digit from 1 to 9, so com10 and lpt0 are plain names, and in
    // "x.con" the device name stands after the period, where it does not count.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

  struct Case {
    const wchar_t* given;
    const char* hostName;  // the entry made below C:\e
  };
  const Case trimmed[] = {
      {L"C:\\e\\file. . ", "file"}, {L"C:\\e\\dot.\\", "dot"},           {L"C:\\e\\blank \\", "blank "},
      {L"C:\\e\\two..\\", "two.."}, {L"\\\\?\\C:\\e\\kept. ", "kept. "}, {L"\\\\?\\C:\\e\\NUL", "NUL"},
  };
  for (const Case& c : trimmed) {
    SCOPED_TRACE(winsim::ToUtf8(c.given));
    // Removed and made anew for each row, so that the listing below holds nothing but the entry of
    // this row.
    std::filesystem::remove_all(Host(L"C:\\e"));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\e", nullptr));
    ASSERT_TRUE(CreateDirectoryW(c.given, nullptr));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(L"C:\\e")))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{c.hostName});
  }
  HANDLE h = Open(L"C:\\e\\data.txt.", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Created with a period, asked for with two blanks and deleted with neither: all three spellings
  // lead to the same file.
  EXPECT_TRUE(Exists(L"C:\\e\\data.txt  "));
  EXPECT_TRUE(DeleteFileW(L"C:\\e\\data.txt"));
  wchar_t buffer[MAX_PATH];
  // The same trimming shows in the full path: "a." loses its single period, and "b.. " at the end
  // loses everything after the letter.
  ASSERT_GT(GetFullPathNameW(L"C:\\e\\a.\\b.. ", MAX_PATH, buffer, nullptr), 0u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\e\\a\\b");
}

TEST_F(FilesTest, System32IsRedirectedForThis32BitProcessUntilSwitchedOff) {
  WriteFile(L"C:\\Windows\\SysWOW64\\only32.dll", "32");
  WriteFile(L"C:\\Windows\\System32\\only64.dll", "64");
  WriteFile(L"C:\\Windows\\System32\\drivers\\etc\\hosts", "hosts");
  // System32 stands for SysWOW64 in a 32-bit process, so the file found is the 32-bit one and
  // only64.dll is out of sight. Sysnative is the way to the real System32, and drivers\etc is
  // exempt from the redirection.
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\only32.dll"));
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\Sysnative\\only64.dll"));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\drivers\\etc\\hosts"));
  PVOID old = nullptr;
  // The value stored in old has to be handed back when the redirection is switched on again.
  ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_FALSE(PathFileExistsW(L"C:\\Windows\\System32\\only32.dll"));
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\only64.dll"));
  ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
  // After the revert the first answer must return, or later calls would keep seeing the 64-bit
  // folder.
  EXPECT_TRUE(PathFileExistsW(L"C:\\Windows\\System32\\only32.dll"));
}

// Paths resolved together come out as each resolved alone: found without regard to case, trimmed,
// redirected, and relative to the current folder.
TEST_F(FilesTest, ManyPathsResolveAsEachAlone) {
  WriteFile(L"C:\\App\\Sub\\File.txt", "f");
  WriteFile(L"C:\\App\\Sub\\Other.DAT", "o");
  // A file named like its folder would expose a lookup that mixes up the two levels.
  WriteFile(L"C:\\App\\Sub\\Sub", "same name as its folder");
  WriteFile(L"C:\\Windows\\SysWOW64\\only32.dll", "32");
  WriteFile(L"C:\\Windows\\System32\\catroot", "exempt from redirection");
  WriteFile(L"C:\\Windows\\rel.txt", "r");
  // The list mixes exact names with other letter cases, trimmed endings, forward slashes, dots,
  // missing files and folders, redirected names and a repeated path. Paths of the same folder
  // stand together with different spellings of it, so that work shared between them cannot blur
  // the results.
  const std::vector<std::wstring> paths = {
      L"C:\\App\\Sub\\File.txt",
      L"C:\\App\\Sub\\other.dat",
      L"C:\\App\\Sub\\Missing.txt",
      L"C:\\App\\Sub\\Sub",
      L"C:\\app\\SUB\\file.txt",
      L"C:\\app\\SUB\\File.txt",
      L"C:\\App\\Sub\\File.txt. ",
      L"C:/App/Sub/File.txt",
      L"C:\\App\\Sub.\\File.txt",
      L"C:\\App\\x\\..\\Sub\\File.txt",
      L"C:\\None\\File.txt",
      L"\\\\?\\C:\\App\\Sub\\File.txt",
      L"C:\\Windows\\System32\\only32.dll",
      L"C:\\Windows\\System32\\catroot",
      L"C:\\Windows\\System32",
      L"rel.txt",
      L"C:\\App\\Sub\\File.txt",
  };
  const auto hostCwd = std::filesystem::current_path();
  // Needed for "rel.txt", which both ways of resolving must look up in C:\Windows.
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Windows"));
  std::vector<std::filesystem::path> alone;
  for (const std::wstring& path : paths) alone.push_back(winsim::files::ResolveHostPath(path));
  const std::vector<std::filesystem::path> together = winsim::files::ResolveHostPaths(paths);
  // Put back before the first assertion that could end the test early.
  std::filesystem::current_path(hostCwd);
  ASSERT_EQ(together.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(together[i], alone[i]) << winsim::ToUtf8(paths[i]);
  // These two fixed results keep the comparison honest, since both ways could otherwise be wrong
  // alike: index 1 must take the stored letter case, and index 12 must be redirected.
  EXPECT_EQ(together[1], Host(L"C:\\App\\Sub\\Other.DAT"));
  EXPECT_EQ(together[12], Host(L"C:\\Windows\\SysWOW64\\only32.dll"));
  // One invalid name makes the whole call throw, even with a valid path before it.
  EXPECT_THROW(winsim::files::ResolveHostPaths({L"C:\\App\\Sub\\File.txt", L"C:\\App\\Sub\\CON"}),
               winsim::MachineError);
}

TEST_F(FilesTest, DrivesAnswerFromTheDriveTable) {
  SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                            {"letter":"D","folder":"drive_d","type":"removable","capacity":1000},
                            {"letter":"E","folder":"drive_e","type":"cdrom"}])");
  std::filesystem::create_directories(root() / "drive_d");
  std::filesystem::create_directories(root() / "drive_e");
  struct Case {
    const wchar_t* root;
    UINT type;
  };
  // A root may be given without its backslash and in lower case. A folder below the root is no
  // drive, so it gets the same answer as a letter missing from the table.
  const Case cases[] = {{L"C:\\", DRIVE_FIXED},
                        {L"d:", DRIVE_REMOVABLE},
                        {L"E:\\", DRIVE_CDROM},
                        {L"F:\\", DRIVE_NO_ROOT_DIR},
                        {L"C:\\Windows", DRIVE_NO_ROOT_DIR}};
  for (const Case& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << winsim::ToUtf8(c.root);
  wchar_t strings[16];
  // Three roots of four characters, each with its null, make 12, and the list's own null makes 13.
  // A buffer of 12 is too small and gets the 13 needed, while a success returns 12, without the
  // last null.
  EXPECT_EQ(GetLogicalDriveStringsW(12, strings), 13u);
  ASSERT_EQ(GetLogicalDriveStringsW(16, strings), 12u);
  // The length is given because the text has nulls inside it.
  EXPECT_EQ(std::wstring(strings, 13), std::wstring(L"C:\\\0D:\\\0E:\\\0\0", 13));

  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", &available, &total, &free));
  // The size and the free space come from the capacity of 1000 in the table, not from the host's
  // disk.
  EXPECT_EQ(total.QuadPart, 1000u);
  EXPECT_EQ(free.QuadPart, 1000u);
  WriteFile(L"D:\\dir\\a.bin", std::string(600, 'a'));
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\dir", &available, &total, &free));
  // The 600 bytes written below D: come off the capacity of 1000 and leave 400, also when the
  // question names a folder instead of the root.
  EXPECT_EQ(free.QuadPart, 400u);
  EXPECT_EQ(available.QuadPart, 400u);

  HANDLE h = Open(L"D:\\b.bin", GENERIC_WRITE, 0, CREATE_NEW);
  DWORD done = 0;
  // One byte more than the 400 left is refused as a whole. The next write of exactly 400 succeeds,
  // so the refused one used up nothing.
  EXPECT_FALSE(::WriteFile(h, std::string(401, 'b').data(), 401, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_TRUE(::WriteFile(h, std::string(400, 'b').data(), 400, &done, nullptr));
  // The handle counts its own writes off the free space it measured; a write
  // over what the file holds takes no more.
  EXPECT_FALSE(::WriteFile(h, "b", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
  EXPECT_TRUE(::WriteFile(h, std::string(400, 'c').data(), 400, &done, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", &available, &total, &free));
  // The files hold 600 and 400 bytes, which is the full capacity; the second write over the same
  // 400 bytes was not counted again.
  EXPECT_EQ(free.QuadPart, 0u);

  // The first result pointer may be null when the caller does not need that number.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", nullptr, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\none", nullptr, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The injected code 21 is ERROR_NOT_READY.
  SetSetting("/failures/GetDiskFreeSpaceExW", "21");
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\", nullptr, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

// Returns the raw characters of the stored list, nulls included, so that the test checks the
// format itself without help from the code that wrote it. A missing key or value gives an empty
// result.
std::vector<wchar_t> PendingValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return {};
  DWORD type = 0, size = 0;
  std::vector<wchar_t> data;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
      ERROR_SUCCESS) {
    data.resize(size / sizeof(wchar_t));
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                     reinterpret_cast<LPBYTE>(data.data()), &size);
    EXPECT_EQ(type, REG_MULTI_SZ);
  }
  RegCloseKey(key);
  return data;
}

TEST_F(FilesTest, RestartOperationsAreRecordedAsWindowsRecordsThemAndCarriedOutAtReboot) {
  WriteFile(L"C:\\gone\\ro.txt", "x");
  WriteFile(L"C:\\from.txt", "moved");
  WriteFile(L"C:\\to.txt", "old");
  // Read-only and held open, the file could not be deleted now; at the restart neither may stand
  // in the way.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\gone\\ro.txt", FILE_ATTRIBUTE_READONLY));
  HANDLE held = Open(L"C:\\gone\\ro.txt", GENERIC_READ, FILE_SHARE_READ);

  // The file is scheduled before its folder. The operations run in order, and the folder can go
  // only once it is empty.
  ASSERT_TRUE(MoveFileExW(L"C:\\gone\\ro.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(L"C:\\gone", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(
      MoveFileExW(L"C:\\from.txt", L"C:\\to.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  std::wstring expected;
  // Each entry ends with a null, so an empty target is a lone null. The target to be replaced
  // carries its "!" before the prefix.
  for (const wchar_t* entry :
       {L"\\??\\C:\\gone\\ro.txt", L"", L"\\??\\C:\\gone", L"", L"\\??\\C:\\from.txt", L"!\\??\\C:\\to.txt"})
    expected += std::wstring(entry) + L'\0';
  expected += L'\0';
  const auto value = PendingValue();
  EXPECT_EQ(std::wstring(value.begin(), value.end()), expected);
  // Scheduling alone must not touch the file.
  EXPECT_TRUE(Exists(L"C:\\gone\\ro.txt"));

  // The restart runs in a separate process while this one still holds its handle, so it also shows
  // that a handle left open does not block the deletion.
  const std::string command = std::string(WINSIM_TOOL) + " reboot";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(Exists(L"C:\\gone"));
  EXPECT_EQ(Read(L"C:\\to.txt"), "moved");
  EXPECT_FALSE(Exists(L"C:\\from.txt"));
  // The list is gone after the restart, so the operations do not run a second time.
  EXPECT_TRUE(PendingValue().empty());
  CloseHandle(held);

  SetSetting("/isAdmin", "false");
  // The list lives in the machine's part of the registry, which takes an administrator to change.
  EXPECT_FALSE(MoveFileExW(L"C:\\to.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, AFolderDeniedForWritingRefusesEveryChangeBelowItButReading) {
  WriteFile(L"C:\\locked\\sub\\old.txt", "old");
  WriteFile(L"C:\\open\\free.txt", "free");
  // Written in another letter case than the folder, which must make no difference.
  SetSetting("/failures/files", R"({"denyWrite": ["c:\\LOCKED"]})");
  // Takes the result of a call that has just been made, so the last error is still the one that
  // this call set.
  auto refused = [](BOOL result) { return !result && GetLastError() == ERROR_ACCESS_DENIED; };
  EXPECT_EQ(Open(L"C:\\locked\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(L"C:\\locked\\sub\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // Asks for read access alone, but CREATE_ALWAYS would empty the file, and that is a change too.
  EXPECT_EQ(Open(L"C:\\locked\\sub\\old.txt", GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(refused(CreateDirectoryW(L"C:\\locked\\dir", nullptr)));
  EXPECT_TRUE(refused(DeleteFileW(L"C:\\locked\\sub\\old.txt")));
  // The folder is not empty either; the denial must be reported ahead of that.
  EXPECT_TRUE(refused(RemoveDirectoryW(L"C:\\locked\\sub")));
  EXPECT_TRUE(refused(CopyFileW(L"C:\\open\\free.txt", L"C:\\locked\\copy.txt", FALSE)));
  // A move changes both folders, so it is refused when the denied folder is the target and, in the
  // next check, when it is the source.
  EXPECT_TRUE(refused(MoveFileExW(L"C:\\open\\free.txt", L"C:\\locked\\moved.txt", 0)));
  EXPECT_TRUE(refused(MoveFileExW(L"C:\\locked\\sub\\old.txt", L"C:\\open\\moved.txt", 0)));
  EXPECT_TRUE(refused(CreateSymbolicLinkW(L"C:\\locked\\link", L"C:\\open\\free.txt", 0)));
  // The refused CREATE_ALWAYS, deletion and move must all have left the text alone.
  EXPECT_EQ(Read(L"C:\\locked\\sub\\old.txt"), "old");
  EXPECT_FALSE(Exists(L"C:\\locked\\new.txt"));

  HANDLE read = Open(L"C:\\locked\\sub\\old.txt", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(read, INVALID_HANDLE_VALUE);
  CloseHandle(read);
  // A name that only begins like the denied folder is another folder.
  HANDLE beside = Open(L"C:\\lockedness.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(beside, INVALID_HANDLE_VALUE);
  CloseHandle(beside);
  // Changes elsewhere still work, and free.txt is still at its place after the refused move.
  EXPECT_TRUE(MoveFileExW(L"C:\\open\\free.txt", L"C:\\open\\renamed.txt", 0));
}

}  // namespace

/*
 * Tests winsim's Windows process calls against real host processes. The fixture puts the
 * TEST_CHILD program at a Windows path, and the words after the path on the command line (exit,
 * wait, report, image, fault) choose what the child does. A test starts it, waits on the process
 * handle and only then reads the exit code, because a running process answers STILL_ACTIVE. What
 * the child saw comes back through a report file on the machine, and what winsim recorded comes
 * from the process table and the start record.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <winsim/crash.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/resource.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

namespace fs = std::filesystem;

// Start leaves two open handles in the PROCESS_INFORMATION when it succeeds; closing them is the
// calling test's job.
class ProcessTest : public winsim::testing::MachineTest {
 protected:
  // Installs the test program at a Windows path of the machine.
  void Install(const std::wstring& windowsPath) {
    // A link is enough where the test doesn't change the file. create_symlink throws if the name
    // exists, so a test can install to a given path just once.
    const fs::path host = Host(windowsPath);
    fs::create_directories(host.parent_path());
    fs::create_symlink(TEST_CHILD, host);
  }

  // The command line is taken by value because CreateProcessW wants a writable buffer. A null
  // folder or env means the child inherits the caller's; a given env must be a block of wide
  // characters, as the creation flags say so.
  bool Start(std::wstring commandLine, PROCESS_INFORMATION& pi, LPCWSTR folder = nullptr,
             LPVOID env = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, env, folder, &si, &pi) != FALSE;
  }

  static bool Listed(DWORD pid) {
    // Scans a fresh listing, so an entry whose process has ended is dropped before the comparison.
    for (const auto& p : winsim::process::ListProcesses())
      if (p.pid == pid) return true;
    return false;
  }
};

// The filter's end of the process runs inside the fault's signal handler; the
// whole exception code still reaches the parent.
TEST_F(ProcessTest, AFaultEndedByTheFilterLeavesItsWholeCode) {
  Install(L"C:\\Tools\\child.exe");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"C:\\Tools\\child.exe fault", pi)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The code is 0xC0000005. A host exit status would keep only its low 8 bits, 0x05, so this
  // passes only if the child recorded the full value itself.
  EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, StartedProgramRunsUntilTerminatedAndLeavesTheTable) {
  Install(L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"\"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe\" wait", pi)) << GetLastError();
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);

  const auto entry = winsim::process::FindProcess(pi.dwProcessId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->imagePath, L"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe");
  EXPECT_EQ(entry->commandLine, L"\"C:\\Program Files (x86)\\Quorvel 20\\quorvel.exe\" wait");
  EXPECT_EQ(entry->parentPid, GetCurrentProcessId());
  // Program Files (x86) is a different folder from Program Files, not one inside it, so
  // Is64BitImage answers false for this path.
  EXPECT_FALSE(entry->is64Bit);
  EXPECT_TRUE(entry->elevated) << "a child inherits its parent's elevation";

  // The short wait must run out: a handle that counted as signaled too early would return
  // WAIT_OBJECT_0 here.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // A second handle with the terminate right alone shows that rights belong to the handle, not to
  // the process: pi.hProcess can still query.
  HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(GetExitCodeProcess(other, &code)) << "opened without query rights";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(TerminateProcess(other, 1603));
  CloseHandle(other);

  EXPECT_EQ(WaitForSingleObject(pi.hThread, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // The code was given through the other handle, so this one can only find it recorded. The host
  // status alone would yield 128 + 9 = 137 for a process killed by SIGKILL.
  EXPECT_EQ(code, 1603u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 0)) << "it has ended";
  EXPECT_FALSE(Listed(pi.dwProcessId));
  // pi.hProcess is still open at this point, yet the id no longer leads to a live entry and is
  // refused like an unknown one.
  EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pi.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, ChildGetsItsCommandLineFolderAndEnvironment) {
  Install(L"C:\\Program Files\\Quorvel 20\\quorvel.exe");
  // Unquoted, as Windows reads it: "C:\Program" and "C:\Program Files\Quorvel" are tried first.
  const std::wstring line = L"C:\\Program Files\\Quorvel 20\\quorvel.exe report C:\\report.txt 3010";
  // Entries are separated by a null character and an empty entry ends the block. The one starting
  // with "=C:" is the form in which Windows keeps a drive's current folder.
  wchar_t environment[] = L"QUORVEL_TEST_VARIABLE=a b\0=C:=C:\\\0\0";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(line, pi, L"C:\\Users", environment)) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // With 8 bits only, 3010 would arrive as 194.
  EXPECT_EQ(code, 3010u) << "exit codes keep all their bits";

  const auto report = winsim::hostfile::Read(Host(L"C:\\report.txt"));
  ASSERT_TRUE(report);
  // The command line must arrive exactly as passed, still unquoted, while the image is the
  // resolved path. Parent, bits and elevation must arrive too, although the environment block
  // given above doesn't mention them.
  EXPECT_EQ(*report,
            "commandLine=C:\\Program Files\\Quorvel 20\\quorvel.exe report C:\\report.txt 3010\n"
            "image=C:\\Program Files\\Quorvel 20\\quorvel.exe\n"
            "parent=" +
                std::to_string(GetCurrentProcessId()) +
                "\n"
                "bits=64\n"
                "elevated=1\n"
                "folder=C:\\Users\n"
                "variable=a b\n");
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, SystemProgramRunsAsWinsimsTool) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"explorer.exe", pi)) << GetLastError();
  const auto entry = winsim::process::FindProcess(pi.dwProcessId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->imagePath, L"C:\\Windows\\explorer.exe");
  // Is64BitImage has a case of its own for programs directly in C:\Windows, besides the one for
  // System32.
  EXPECT_TRUE(entry->is64Bit);
  EXPECT_FALSE(entry->elevated) << "the desktop shell runs as the user";
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT) << "the shell keeps running";
  // The shell doesn't end by itself, so the test has to end it.
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 1));
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, StartFailures) {
  Install(L"C:\\Tools\\tool.exe");
  WriteFile(L"C:\\Tools\\notes.exe", "not a program");
  // Nobody ever writes to it: a FIFO is no program, and looking at it must not wait.
  ASSERT_EQ(::mkfifo(Host(L"C:\\Tools\\pipe.exe").c_str(), 0644), 0);
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* folder;
    DWORD error;
  } cases[] = {
      {L"C:\\Tools\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {L"nowhere-to-be-found", nullptr, ERROR_FILE_NOT_FOUND},
      {L"C:\\Tools\\notes.exe", nullptr, ERROR_BAD_EXE_FORMAT},
      {L"C:\\Tools\\pipe.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {L"C:\\Tools\\tool.exe exit 0", L"C:\\No such folder", ERROR_DIRECTORY},
      {L"C:\\Tools\\tool.exe exit 0", L"C:\\Tools\\notes.exe", ERROR_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winsim::ToUtf8(c.commandLine));
    PROCESS_INFORMATION pi{};
    // Cleared so that an error left by the previous case can't satisfy this one.
    SetLastError(0);
    EXPECT_FALSE(Start(c.commandLine, pi, c.folder));
    EXPECT_EQ(GetLastError(), c.error);
  }
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"C:\\Tools\\tool exit 5", pi)) << "\".exe\" is added to a name without extension";
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // The results of the wait and the query go unchecked above, but a child still running would give
  // STILL_ACTIVE and a failed query would leave 0; neither is 5.
  EXPECT_EQ(code, 5u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, AProgramImageWrittenWithoutExecutePermissionStarts) {
  // As a download writes it: the image's bytes, no execute permission on the host.
  const fs::path host = Host(L"C:\\Tools\\fetched.exe");
  fs::create_directories(host.parent_path());
  // A copy, not a link as Install makes: changing permissions follows links and would take the
  // execute bits from TEST_CHILD itself.
  fs::copy_file(TEST_CHILD, host);
  fs::permissions(host, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"C:\\Tools\\fetched.exe exit 3", pi)) << GetLastError();
  WaitForSingleObject(pi.hProcess, 10000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// Another program puts a new file at a running program's path (before the
// machine lists the run, as a start and a replacement can meet): the program
// keeps the path it was started from and reads its resources from its own
// image, as Windows keeps a loaded image's.
TEST_F(ProcessTest, AProgramWhoseFileIsReplacedWhileItRunsKeepsItsPathAndItsOwnResources) {
  // Copies the program because the resource update rewrites the file, which must not reach
  // TEST_CHILD. A failed ASSERT in here leaves only the lambda; the test body goes on.
  const auto place = [this](const std::wstring& path, std::string_view mark) {
    const fs::path host = Host(path);
    fs::create_directories(host.parent_path());
    fs::copy_file(TEST_CHILD, host);
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    ASSERT_NE(update, nullptr) << GetLastError();
    ASSERT_TRUE(UpdateResourceW(update, L"TEXT", L"MARK", 0, const_cast<char*>(mark.data()),
                                static_cast<DWORD>(mark.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE)) << GetLastError();
  };
  place(L"C:\\Tools\\child.exe", "first");
  place(L"C:\\Tools\\child.exe.new", "second");
  // Created before the start so that the child finds it by name. It is a manual-reset event: once
  // set it stays set, whether or not the child is already waiting.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, L"ReplacedImageGo");
  ASSERT_NE(go, nullptr);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start(L"C:\\Tools\\child.exe image C:\\report.txt ReplacedImageGo", pi)) << GetLastError();
  // The rename swaps the directory entry only; the running child still has the old file as its
  // image.
  fs::rename(Host(L"C:\\Tools\\child.exe.new"), Host(L"C:\\Tools\\child.exe"));
  ASSERT_TRUE(SetEvent(go));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  // Starts at 1 because success is 0: a code that was never written must not pass.
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0u);
  // "mark=second" would mean that the child looked up its resources through the path instead of
  // its own image.
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\report.txt")).value_or(""),
            "path=C:\\Tools\\child.exe\nmark=first\n");
  CloseHandle(go);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, UnelevatedCallerGetsOnlyLimitedAccessToElevatedProcesses) {
  // Has to precede the first table lookup: this process's entry is made once per machine and keeps
  // the elevation found then.
  SetSetting("/isAdmin", "false");
  EXPECT_FALSE(winsim::process::CurrentProcess().elevated);
  winsim::process::SimulatedProcess service;
  service.imagePath = L"C:\\Program Files\\Quorvel 20\\service.exe";
  service.is64Bit = true;
  service.elevated = true;
  HANDLE admin = winsim::process::StartSimulatedProcess(service);
  ASSERT_NE(admin, nullptr);
  const DWORD pid = GetProcessId(admin);

  for (const DWORD access :
       {PROCESS_TERMINATE, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, PROCESS_ALL_ACCESS}) {
    EXPECT_EQ(OpenProcess(access, FALSE, pid), nullptr) << access;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(limited, nullptr);
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(limited, 0, path, &size));
  EXPECT_EQ(std::wstring(path, size), L"C:\\Program Files\\Quorvel 20\\service.exe");
  // The size is the buffer's length in characters on the way in, and 5 can't hold the 39
  // characters of this path.
  size = 5;
  EXPECT_FALSE(QueryFullProcessImageNameW(limited, 0, path, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(TerminateProcess(limited, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(limited);

  DWORD session = 0;
  EXPECT_TRUE(ProcessIdToSessionId(pid, &session));
  EXPECT_EQ(session, 1u);
  // The handle from the start still has the terminate right that OpenProcess refused above.
  EXPECT_TRUE(TerminateProcess(admin, 0));
  CloseHandle(admin);
  EXPECT_FALSE(ProcessIdToSessionId(pid, &session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTest, StartRecordKeepsEveryStartInOrderWithItsExitCode) {
  Install(L"C:\\Tools\\child.exe");
  // The uneven quoting and spacing is deliberate: the record must return the lines verbatim, not
  // rebuilt from parsed arguments.
  const std::wstring lines[] = {L"\"C:\\Tools\\child.exe\" exit 1612", L"C:\\Tools\\child.exe  exit   3",
                                L"\"C:\\Tools\\child.exe\" wait"};
  PROCESS_INFORMATION pi[3]{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Start(lines[i], pi[i])) << GetLastError();
    // The first two have ended before the record is read, so their codes are known; the third runs
    // on and must show none.
    if (i < 2) {
      EXPECT_EQ(WaitForSingleObject(pi[i].hProcess, 5000), WAIT_OBJECT_0);
    }
  }
  PROCESS_INFORMATION none{};
  EXPECT_FALSE(Start(L"C:\\Tools\\absent.exe", none)) << "a failed start is no start";

  auto starts = winsim::process::ListStarts();
  // Exactly three: neither the failed start nor the test process itself counts.
  ASSERT_EQ(starts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i].process.commandLine, lines[i]);
    EXPECT_EQ(starts[i].process.imagePath, L"C:\\Tools\\child.exe");
    EXPECT_EQ(starts[i].process.parentPid, GetCurrentProcessId());
    EXPECT_EQ(starts[i].process.pid, pi[i].dwProcessId);
  }
  EXPECT_EQ(starts[0].exitCode, 1612u);
  EXPECT_EQ(starts[1].exitCode, 3u);
  EXPECT_FALSE(starts[2].exitCode) << "still running";

  ASSERT_TRUE(TerminateProcess(pi[2].hProcess, 5));
  // No wait is needed first: Terminate records the code before it sends the signal and returns
  // after the process has ended.
  EXPECT_EQ(winsim::process::ListStarts().at(2).exitCode, 5u) << "kept after the exit";
  for (auto& p : pi) {
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
  }
}

}  // namespace

// Processes of the machine: starting programs, process handles (waitable with
// the functions of sync.h), Tool Help snapshots, image paths, and the
// machine's process table.
//
// The process table (<root>/system/processes) lists every live process of the
// machine: those started through winsim and every host process that uses the
// machine (registered at its first process call). A Windows process id is the
// host process id; an entry whose host process ended (or whose id was reused)
// leaves the table. This process counts as a 32-bit program on the machine;
// the simulated system programs and programs in the native Program Files
// folder are 64-bit on a 64-bit machine (see Is64BitImage).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/handles.h>
#include <winsim/types.h>

struct SECURITY_ATTRIBUTES;

// Access rights of process handles.
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
inline constexpr DWORD PROCESS_VM_OPERATION = 0x0008;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_VM_WRITE = 0x0020;
inline constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
inline constexpr DWORD PROCESS_CREATE_PROCESS = 0x0080;
inline constexpr DWORD PROCESS_SET_QUOTA = 0x0100;
inline constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_SUSPEND_RESUME = 0x0800;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

// Creation flags (all accepted; only the environment's encoding changes anything here).
inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts a program of the machine. Without an application name the program is
// the command line's first token, searched as Windows searches it (see
// winsim::spawn::ResolveProgram); a program that cannot be found fails with
// ERROR_FILE_NOT_FOUND. The child runs on the same machine with exactly this
// command line. An environment block (CREATE_UNICODE_ENVIRONMENT for wide
// text) sets the child's variables; a current folder that is not a folder
// fails with ERROR_DIRECTORY. The child has standard input, output and error
// only when it inherits handles (`inheritHandles`): the caller's own, or with
// STARTF_USESTDHANDLES the files of the handles in `startupInfo` (a handle of
// no file gives none); otherwise the null device. No other kernel-object
// handle is carried into the child; named objects are shared by name.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// ERROR_INVALID_PARAMETER for an id without a process; ERROR_ACCESS_DENIED for
// more than limited query access to an elevated process from an unelevated one.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE (259) while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

// The image path of a process. GetModuleFileNameExW cannot read a 64-bit
// process from this 32-bit one (ERROR_PARTIAL_COPY); QueryFullProcessImageNameW
// can (limited query access is enough).
DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);
inline constexpr DWORD PROCESS_NAME_NATIVE = 0x00000001;
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size);

// Tool Help snapshots of the process table.
inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
inline constexpr DWORD TH32CS_SNAPMODULE32 = 0x00000010;
inline constexpr DWORD TH32CS_SNAPALL = 0x0000000F;
inline constexpr DWORD MAX_MODULE_NAME32 = 255;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

struct MODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];
  WCHAR szExePath[MAX_PATH];
};
using LPMODULEENTRY32W = MODULEENTRY32W*;

// A module snapshot of a 64-bit process taken by this 32-bit process fails
// with ERROR_PARTIAL_COPY; of an unknown process with ERROR_INVALID_PARAMETER.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// dwSize must cover the entry up to its name (ERROR_BAD_LENGTH); the end of
// the list is ERROR_NO_MORE_FILES.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry);

namespace winsim::process {

// An entry of the machine's process table.
struct ProcessInfo {
  DWORD pid = 0;
  DWORD parentPid = 0;
  std::wstring imagePath;    // Windows path of the executable
  std::wstring commandLine;  // exactly as the process was started
  bool is64Bit = false;
  bool elevated = false;
  // The integrity level (SECURITY_MANDATORY_*_RID of security.h): high for
  // an elevated process, medium by default, low when started so.
  DWORD integrityLevel = 0x2000;
  DWORD sessionId = 1;
  std::vector<std::wstring> modules;  // Windows paths of loaded modules besides the executable
};

// The live processes of the machine, oldest first.
std::vector<ProcessInfo> ListProcesses();
std::optional<ProcessInfo> FindProcess(DWORD pid);
// The table entry of this process.
ProcessInfo CurrentProcess();

// One start of a program on the machine (CreateProcessW and the starts of
// Launch), kept after the process ended.
struct StartInfo {
  ProcessInfo process;
  std::optional<DWORD> exitCode;  // empty while it runs, or when it ended unseen
};
// Every start, in order.
std::vector<StartInfo> ListStarts();

// Whether a program or library at this Windows path is 64-bit code: on a
// 64-bit machine, one in the Windows folder, System32 or the native Program
// Files folder (%ProgramW6432%, as machine.json's "/environment" sets it).
bool Is64BitImage(const std::wstring& imagePath);

// A start on someone else's behalf: the desktop shell starts programs for the
// user, so the entry shows the shell as parent and the user's elevation.
struct LaunchOptions {
  std::wstring commandLine;
  std::optional<std::wstring> currentDirectory;  // Windows path
  std::optional<DWORD> parentPid;
  std::optional<bool> elevated;
  // Lower than the starter's (a low-integrity start); an elevated start is high.
  std::optional<DWORD> integrityLevel;
  // The program gets the starter's standard input, output and error (a
  // console's program); otherwise none.
  bool inheritStandardStreams = false;
};
// Starts the program as CreateProcessW does; answers a process handle with
// full access, or null with the last error set.
HANDLE Launch(const LaunchOptions& options);

// A stand-in process for tests: a real sleeping host process entered in the
// table under a chosen Windows image path, so that waits, termination and
// exit codes are real. Answers a process handle with full access.
struct SimulatedProcess {
  std::wstring imagePath;
  std::wstring commandLine;  // default: the quoted image path
  bool is64Bit = false;
  bool elevated = false;
  std::vector<std::wstring> modules;
  std::optional<DWORD> parentPid;  // default: this process
};
HANDLE StartSimulatedProcess(const SimulatedProcess& process);

}  // namespace winsim::process

// Starting host programs as processes of the machine.
//
// The child gets WINSIM_ROOT and its exact Windows command line; GetCommandLineW
// in the child answers that line.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace winsim::spawn {

struct Options {
  std::filesystem::path hostProgram;
  std::wstring commandLine;
  std::optional<std::filesystem::path> workingDirectory;
  // Extra or replaced environment entries (UTF-8).
  std::map<std::string, std::string> environment;
  // Replace the whole environment instead of inheriting it (WINSIM variables are always set).
  bool clearEnvironment = false;
  // Host arguments after the program, for a host program that does not read a
  // Windows command line; by default the command line's arguments.
  std::optional<std::vector<std::string>> hostArguments;
  // The host descriptors that become the program's standard input, output and
  // error; where one is -1 the program has the null device there.
  std::array<int, 3> standardStreams{-1, -1, -1};
};

struct ResolvedProgram {
  std::wstring windowsPath;
  std::filesystem::path hostPath;
};

// Finds the program of a Windows command line as Windows does: a quoted first
// token is the path; an unquoted one with blanks is tried at each blank from
// the left ("C:\Program Files\a b.exe x" tries "C:\Program", then
// "C:\Program Files\a", ...); ".exe" is appended to a name without extension;
// a name without folder is searched in the current folder, System32 and the
// Windows folder. The system's own programs resolve to winsim's tools (see
// SystemProgram). Empty when nothing is found.
std::optional<ResolvedProgram> ResolveProgram(std::wstring_view commandLine);

// The winsim tool that stands in for a program of the system: "msiexec.exe",
// "regsvr32.exe" and "cmd.exe" in System32 or SysWOW64, "explorer.exe" in the
// Windows folder or SysWOW64, each the tool of that name (without ".exe") in
// winsim's tool folder. Empty for other paths, and for a tool not built.
std::optional<std::filesystem::path> SystemProgram(std::wstring_view windowsPath);

// The environment the program starts with: the caller's (unless cleared) with
// the options' entries, WINSIM_ROOT and the command line's variables; the
// installer engine's tool (msiexec) also gets its heap's settings appended to
// GLIBC_TUNABLES.
std::map<std::string, std::string> StartEnvironment(const Options& options);

// Starts the program; answers the host process id, or -1 with errno set.
int Start(const Options& options);
// Waits for the process; answers its exit code (128 + signal when killed).
int Wait(int pid);

// Environment variables that carry the Windows command line to the child.
inline constexpr const char* kCommandLineVar = "WINSIM_CMDLINE";
inline constexpr const char* kParentVar = "WINSIM_CMDLINE_PARENT";

}  // namespace winsim::spawn

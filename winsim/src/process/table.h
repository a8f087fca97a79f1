// The machine's process table: one JSON file per live process in
// <root>/system/processes, written atomically, so that processes of the
// machine can add and read entries at the same time without a lock; a
// process's entry goes when it ends. Exit codes of ended processes are kept
// beside them. The start record lists every start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <winsim/process.h>

namespace winsim::process::table {

struct Entry {
  ProcessInfo info;
  std::uint64_t startTime = 0;  // host start time, tells a reused id apart
};

// Start time of a running host process; empty when it ended (zombies included).
std::optional<std::uint64_t> HostStartTime(int pid);
// Start time of a host process that may have ended but was not collected yet.
std::optional<std::uint64_t> HostStartTimeOfAny(int pid);

// Adds this process to the table of the current machine (once per machine).
void RegisterCurrent();
const Entry& Current();

void Add(const Entry& entry);
// Removes the entry of a process that ended, unless its id was given to another process meanwhile.
void RemoveEnded(const Entry& entry);
// The live entry of a process id.
std::optional<Entry> Find(DWORD pid);
// Live entries, oldest first; entries of ended processes are removed.
std::vector<Entry> List();

// The start record: every start through winsim, in order, kept after the
// process ended (one JSON line per start in <root>/system/starts).
void RecordStart(const Entry& entry);
std::vector<Entry> Starts();

void RecordExit(DWORD pid, std::uint64_t startTime, DWORD exitCode);
// This process's exit code, in the table of every machine it joined: system
// calls alone once it joined one, so that a fault handler may call it.
void RecordExitOfThisProcess(DWORD exitCode) noexcept;
std::optional<DWORD> RecordedExit(DWORD pid, std::uint64_t startTime);

// Whether a program at this Windows path runs as a 64-bit process.
bool Is64BitImage(const std::wstring& imagePath);

// Environment variables through which a starter tells a winsim child its entry.
inline constexpr const char* kImageVar = "WINSIM_PROCESS_IMAGE";
inline constexpr const char* kBitsVar = "WINSIM_PROCESS_BITS";
inline constexpr const char* kElevatedVar = "WINSIM_PROCESS_ELEVATED";
inline constexpr const char* kIntegrityVar = "WINSIM_PROCESS_INTEGRITY";

inline constexpr DWORD kMediumIntegrity = 0x2000;
inline constexpr DWORD kHighIntegrity = 0x3000;
inline constexpr const char* kParentPidVar = "WINSIM_PROCESS_PARENT";

}  // namespace winsim::process::table

#include "table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include <winsim/cmdline.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/spawn.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace winsim::process::table {
namespace {

// Exit codes stay for those who still hold a handle of an ended process; a
// day is far longer than any of them waits.
constexpr std::chrono::hours kExitRecordLifetime{24};

fs::path TableDir() {
  return Machine::Current().SystemDir() / "processes";
}

fs::path EntryFile(DWORD pid) {
  return TableDir() / (std::to_string(pid) + ".json");
}

fs::path ExitFile(DWORD pid, std::uint64_t startTime) {
  return TableDir() / (std::to_string(pid) + "-" + std::to_string(startTime) + ".exit");
}

fs::path StartsFile() {
  return Machine::Current().SystemDir() / "starts";
}

json ToJson(const Entry& e) {
  json modules = json::array();
  for (const auto& m : e.info.modules) modules.push_back(ToUtf8(m));
  return json{{"pid", e.info.pid},
              {"startTime", e.startTime},
              {"parentPid", e.info.parentPid},
              {"imagePath", ToUtf8(e.info.imagePath)},
              {"commandLine", ToUtf8(e.info.commandLine)},
              {"bits", e.info.is64Bit ? 64 : 32},
              {"elevated", e.info.elevated},
              {"integrity", e.info.integrityLevel},
              {"sessionId", e.info.sessionId},
              {"modules", modules}};
}

std::optional<Entry> FromJson(const std::string& text) {
  try {
    const json j = json::parse(text);
    Entry e;
    e.info.pid = j.at("pid").get<DWORD>();
    e.startTime = j.at("startTime").get<std::uint64_t>();
    e.info.parentPid = j.at("parentPid").get<DWORD>();
    e.info.imagePath = FromUtf8(j.at("imagePath").get<std::string>());
    e.info.commandLine = FromUtf8(j.at("commandLine").get<std::string>());
    e.info.is64Bit = j.at("bits").get<int>() == 64;
    e.info.elevated = j.at("elevated").get<bool>();
    e.info.integrityLevel = j.value("integrity", e.info.elevated ? kHighIntegrity : kMediumIntegrity);
    e.info.sessionId = j.at("sessionId").get<DWORD>();
    for (const auto& m : j.at("modules")) e.info.modules.push_back(FromUtf8(m.get<std::string>()));
    return e;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Entry> ReadEntry(const fs::path& file) {
  const auto text = hostfile::Read(file);
  if (!text) return std::nullopt;
  return FromJson(*text);
}

// Removes the entry file of an ended process only while it still describes that process: its id may be
// another's by now.
void RemoveWhileItDescribes(const fs::path& file, const Entry& ended) {
  const auto again = ReadEntry(file);
  std::error_code ec;
  if (again && again->startTime == ended.startTime) fs::remove(file, ec);
}

// An entry is live while its host process runs with the same start time.
bool IsLive(const Entry& e) {
  const auto start = HostStartTime(static_cast<int>(e.info.pid));
  return start && *start == e.startTime;
}

const char* EnvOfParent(const char* name) {
  const char* parent = std::getenv(spawn::kParentVar);
  if (!parent || std::atoi(parent) != static_cast<int>(::getppid())) return nullptr;
  return std::getenv(name);
}

struct Registration {
  std::mutex mutex;
  std::map<fs::path, Entry> byMachine;
};

Registration& Registrations() {
  static auto* registrations = new Registration;
  return *registrations;
}

// Where this process's exit code goes (all 32 bits; the host keeps only 8)
// for handles of other processes: one record in the table of each machine it
// joined. The paths are made when the process joins, so that writing the
// records needs nothing but system calls: a fault handler writes them too, on
// the small stack such handlers get and maybe with the allocator's locks held.
struct ExitRecordPath {
  pid_t pid = 0;  // a forked child inherits its parent's paths and must not write them
  char file[1024] = {};
  char temp[1024] = {};
  char entry[1024] = {};  // the process's entry, removed once the code is recorded
};
constexpr std::size_t kMaxExitRecords = 16;
ExitRecordPath g_exitRecords[kMaxExitRecords];
std::atomic<std::size_t> g_exitRecordCount{0};

// Called with the registrations' lock held.
void PrepareExitRecord(pid_t pid, const std::string& file, const std::string& entry) {
  const std::size_t count = g_exitRecordCount.load();
  if (count == kMaxExitRecords || file.size() + 4 >= sizeof(ExitRecordPath::temp) ||
      entry.size() >= sizeof(ExitRecordPath::entry))
    return;
  ExitRecordPath& slot = g_exitRecords[count];
  slot.pid = pid;
  const std::string temp = file + ".tmp";
  std::copy(file.begin(), file.end(), slot.file);
  std::copy(temp.begin(), temp.end(), slot.temp);
  std::copy(entry.begin(), entry.end(), slot.entry);
  g_exitRecordCount.store(count + 1);
}

void WriteExitRecords(DWORD exitCode) noexcept {
  char digits[16];
  char* end = digits + sizeof digits;
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + exitCode % 10);
    exitCode /= 10;
  } while (exitCode != 0);
  const pid_t self = ::getpid();
  const std::size_t count = g_exitRecordCount.load();
  for (std::size_t i = 0; i < count; ++i) {
    const ExitRecordPath& record = g_exitRecords[i];
    if (record.pid != self) continue;
    const int fd = ::open(record.temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;  // the machine folder is gone; nobody is left to ask for the code
    const bool written = ::write(fd, begin, static_cast<size_t>(end - begin)) == end - begin;
    ::close(fd);
    if (!written || ::rename(record.temp, record.file) != 0) ::unlink(record.temp);
    // While this process lives nobody else has its id: the entry at its name is its own.
    ::unlink(record.entry);
  }
}

// At the end of the process; for a program that winsim started and that
// never looked at the table, in the table of the machine it was started on.
void RecordOwnExit(int status, void*) {
  if (g_exitRecordCount.load() != 0) return WriteExitRecords(static_cast<DWORD>(status));
  const char* root = std::getenv("WINSIM_ROOT");
  if (!root || !*root || !std::getenv(kImageVar)) return;
  const auto start = HostStartTime(::getpid());
  if (!start) return;
  const fs::path folder = fs::path(root) / "system" / "processes";
  try {
    hostfile::WriteAtomic(folder / (std::to_string(::getpid()) + "-" + std::to_string(*start) + ".exit"),
                          std::to_string(static_cast<DWORD>(status)));
  } catch (const std::exception&) {
    // The machine folder is gone; nobody is left to ask for the code.
  }
  std::error_code ec;
  fs::remove(folder / (std::to_string(::getpid()) + ".json"), ec);
}

// Installed before main in every program that links the process area.
const int g_exitRecorder = ::on_exit(&RecordOwnExit, nullptr);

Entry MakeCurrentEntry() {
  Entry e;
  e.info.pid = static_cast<DWORD>(::getpid());
  e.startTime = HostStartTime(::getpid()).value_or(0);
  const char* parentPid = EnvOfParent(kParentPidVar);
  e.info.parentPid =
      parentPid ? static_cast<DWORD>(std::strtoul(parentPid, nullptr, 10)) : static_cast<DWORD>(::getppid());
  const char* image = EnvOfParent(kImageVar);
  if (image) {
    e.info.imagePath = FromUtf8(image);
  } else {
    wchar_t path[4096];
    const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    e.info.imagePath = std::wstring(path, n < 4096 ? n : 0);
  }
  e.info.commandLine = GetCommandLineW();
  const char* bits = EnvOfParent(kBitsVar);
  e.info.is64Bit = bits && std::string(bits) == "64";
  const char* elevated = EnvOfParent(kElevatedVar);
  e.info.elevated = elevated ? std::string(elevated) == "1" : Machine::Current().IsAdmin();
  const char* integrity = EnvOfParent(kIntegrityVar);
  e.info.integrityLevel = e.info.elevated ? kHighIntegrity : kMediumIntegrity;
  if (integrity && !e.info.elevated) {
    char* end = nullptr;
    const unsigned long level = std::strtoul(integrity, &end, 10);
    if (end && *end == '\0' && level < kMediumIntegrity) e.info.integrityLevel = static_cast<DWORD>(level);
  }
  return e;
}

}  // namespace

namespace {

// The process's line in /proc; empty when it is gone. A process that ends
// while its line is read makes the read fail (ESRCH): it is gone too.
std::string ReadStatLine(int pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(4096, '\0');
  ssize_t n;
  do {
    n = ::read(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::optional<std::uint64_t> ReadStartTime(int pid, bool ended) {
  const std::string text = ReadStatLine(pid);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (!ended && (state == "Z" || state == "X" || state == "x")) return std::nullopt;
  // Fields after the state: ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime.
  std::string skip;
  for (int i = 0; i < 18; ++i) fields >> skip;
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace

std::optional<std::uint64_t> HostStartTime(int pid) {
  return ReadStartTime(pid, false);
}

std::optional<std::uint64_t> HostStartTimeOfAny(int pid) {
  return ReadStartTime(pid, true);
}

void RegisterCurrent() {
  const fs::path root = Machine::Current().Root();
  Registration& r = Registrations();
  {
    std::lock_guard lock(r.mutex);
    if (r.byMachine.count(root)) return;
  }
  Entry entry = MakeCurrentEntry();
  std::error_code ec;
  fs::create_directories(TableDir(), ec);
  const auto existing = ReadEntry(EntryFile(entry.info.pid));
  if (existing && existing->startTime == entry.startTime)
    entry = *existing;  // entered by the process that started this one
  else
    Add(entry);
  const std::string exitFile = ExitFile(entry.info.pid, entry.startTime).string();
  const std::string entryFile = EntryFile(entry.info.pid).string();
  std::lock_guard lock(r.mutex);
  if (r.byMachine.emplace(root, entry).second)
    PrepareExitRecord(static_cast<pid_t>(entry.info.pid), exitFile, entryFile);
}

const Entry& Current() {
  RegisterCurrent();
  Registration& r = Registrations();
  std::lock_guard lock(r.mutex);
  return r.byMachine.at(Machine::Current().Root());
}

void Add(const Entry& entry) {
  std::error_code ec;
  fs::create_directories(TableDir(), ec);
  hostfile::WriteAtomic(EntryFile(entry.info.pid), ToJson(entry).dump());
}

void RemoveEnded(const Entry& entry) {
  if (IsLive(entry)) return;
  RemoveWhileItDescribes(EntryFile(entry.info.pid), entry);
}

std::optional<Entry> Find(DWORD pid) {
  RegisterCurrent();
  auto entry = ReadEntry(EntryFile(pid));
  if (!entry || entry->info.pid != pid || !IsLive(*entry)) return std::nullopt;
  return entry;
}

std::vector<Entry> List() {
  RegisterCurrent();
  std::vector<Entry> entries;
  std::error_code ec;
  const auto expired = fs::file_time_type::clock::now() - kExitRecordLifetime;
  for (fs::directory_iterator it(TableDir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removeError;
    if (it->path().extension() == ".exit") {
      if (it->last_write_time(removeError) < expired) fs::remove(it->path(), removeError);
      continue;
    }
    if (it->path().extension() != ".json") continue;
    auto entry = ReadEntry(it->path());
    if (!entry) continue;
    if (!IsLive(*entry)) {
      RemoveWhileItDescribes(it->path(), *entry);
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.startTime != b.startTime ? a.startTime < b.startTime : a.info.pid < b.info.pid;
  });
  return entries;
}

void RecordStart(const Entry& entry) {
  std::error_code ec;
  fs::create_directories(Machine::Current().SystemDir(), ec);
  const std::string line = ToJson(entry).dump() + "\n";
  if (!hostfile::AppendLine(
          StartsFile(), line,
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read))
    throw fs::filesystem_error("cannot write the start record", StartsFile(),
                               std::error_code(errno, std::generic_category()));
}

std::vector<Entry> Starts() {
  std::vector<Entry> entries;
  const auto text = hostfile::Read(StartsFile());
  if (!text) return entries;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);)
    if (auto entry = FromJson(line)) entries.push_back(std::move(*entry));
  return entries;
}

void RecordExit(DWORD pid, std::uint64_t startTime, DWORD exitCode) {
  std::error_code ec;
  fs::create_directories(TableDir(), ec);
  hostfile::WriteAtomic(ExitFile(pid, startTime), std::to_string(exitCode));
}

void RecordExitOfThisProcess(DWORD exitCode) noexcept {
  if (g_exitRecordCount.load() == 0) {
    try {
      RegisterCurrent();
    } catch (const std::exception&) {
      return;
    }
  }
  WriteExitRecords(exitCode);
}

std::optional<DWORD> RecordedExit(DWORD pid, std::uint64_t startTime) {
  const auto text = hostfile::Read(ExitFile(pid, startTime));
  if (!text || text->empty()) return std::nullopt;
  return static_cast<DWORD>(std::strtoul(text->c_str(), nullptr, 10));
}

bool Is64BitImage(const std::wstring& imagePath) {
  if (!Machine::Current().Is64Bit()) return false;
  const std::wstring folder = winpath::Parent(imagePath);
  if (winpath::IsWithin(imagePath, L"C:\\Windows\\SysWOW64")) return false;
  if (winpath::Equal(folder, L"C:\\Windows") || winpath::IsWithin(imagePath, L"C:\\Windows\\System32"))
    return true;
  // The native Program Files folder, also where machine.json's "/environment" moves it.
  std::wstring programFiles = L"C:\\Program Files";
  if (const auto setting = Machine::Current().Setting("/environment/ProgramW6432")) {
    const json value = json::parse(*setting, nullptr, false);
    if (value.is_string() && !value.get<std::string>().empty())
      programFiles = FromUtf8(value.get<std::string>());
  }
  return winpath::IsWithin(imagePath, programFiles);
}

}  // namespace winsim::process::table

// Named in the area's link options so that every program keeps this file and
// with it the exit recorder.
extern "C" const int winsim_process_exit_recorder = 1;

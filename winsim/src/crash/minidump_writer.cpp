#include "minidump_writer.h"

#include <cpuid.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <winsim/machine.h>
#include <winsim/text.h>

namespace winsim::crash {
namespace {

// Stream types and fixed values of the format.
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kMiscInfoStream = 15;
constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kVersion = 0xA793;
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
constexpr std::uint32_t kCodeViewElf = 0x4270454C;  // "BpEL"
constexpr std::uint32_t kMiscProcessId = 1;

constexpr std::uint64_t kRedZone = 128;
constexpr std::uint64_t kMaxGuard = 1 << 20;
constexpr std::uint64_t kMaxStack = 1 << 20;
constexpr std::uint64_t kWindowHalf = 512;
constexpr std::uint64_t kMaxIndirect = 8 << 20;
constexpr std::size_t kMaxNotes = 64 * 1024;

#pragma pack(push, 4)
struct LocationDescriptor {
  std::uint32_t dataSize;
  std::uint32_t rva;
};
struct MemoryDescriptor {
  std::uint64_t start;
  LocationDescriptor memory;
};
struct ThreadEntry {
  std::uint32_t threadId;
  std::uint32_t suspendCount;
  std::uint32_t priorityClass;
  std::uint32_t priority;
  std::uint64_t teb;
  MemoryDescriptor stack;
  LocationDescriptor context;
};
struct FixedFileInfo {
  std::uint32_t values[13];
};
struct ModuleEntry {
  std::uint64_t base;
  std::uint32_t size;
  std::uint32_t checksum;
  std::uint32_t timeDateStamp;
  std::uint32_t nameRva;
  FixedFileInfo version;
  LocationDescriptor cvRecord;
  LocationDescriptor miscRecord;
  std::uint64_t reserved0;
  std::uint64_t reserved1;
};
struct ExceptionEntry {
  std::uint32_t threadId;
  std::uint32_t alignment;
  std::uint32_t code;
  std::uint32_t flags;
  std::uint64_t record;
  std::uint64_t address;
  std::uint32_t numberParameters;
  std::uint32_t unusedAlignment;
  std::uint64_t information[EXCEPTION_MAXIMUM_PARAMETERS];
  LocationDescriptor context;
};
struct SystemInfo {
  std::uint16_t architecture;
  std::uint16_t level;
  std::uint16_t revision;
  std::uint8_t processors;
  std::uint8_t productType;
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t build;
  std::uint32_t platform;
  std::uint32_t csdVersionRva;
  std::uint16_t suiteMask;
  std::uint16_t reserved;
  std::uint32_t vendor[3];
  std::uint32_t versionInformation;
  std::uint32_t featureInformation;
  std::uint32_t amdExtendedFeatures;
};
struct MiscInfo {
  std::uint32_t size;
  std::uint32_t flags;
  std::uint32_t processId;
  std::uint32_t createTime;
  std::uint32_t userTime;
  std::uint32_t kernelTime;
};
struct Header {
  std::uint32_t signature;
  std::uint32_t version;
  std::uint32_t streams;
  std::uint32_t directoryRva;
  std::uint32_t checksum;
  std::uint32_t timeDateStamp;
  std::uint64_t flags;
};
struct Directory {
  std::uint32_t type;
  LocationDescriptor location;
};
#pragma pack(pop)
static_assert(sizeof(ThreadEntry) == 48);
static_assert(sizeof(ModuleEntry) == 108);
static_assert(sizeof(ExceptionEntry) == 168);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(Header) == 32);

struct Region {
  std::uint64_t start = 0, end = 0;
  bool readable = false;
  std::uint64_t offset = 0;
  std::string path;
};

struct Range {
  std::uint64_t start, end;
};

struct Thread {
  std::uint32_t id = 0;
  CONTEXT context{};
  bool traced = false;
  Range stack{0, 0};
};

// The dump's bytes, each piece 4-byte aligned.
class Output {
 public:
  std::uint32_t Append(const void* data, std::size_t size) {
    while (bytes_.size() % 4) bytes_.push_back('\0');
    const auto rva = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(static_cast<const char*>(data), size);
    return rva;
  }
  template <class T>
  std::uint32_t Put(const T& value) {
    return Append(&value, sizeof value);
  }
  std::uint32_t String(const std::wstring& text) {
    const std::string utf16 = ToUtf16Le(text);
    std::string bytes(4, '\0');
    const auto length = static_cast<std::uint32_t>(utf16.size());
    std::memcpy(bytes.data(), &length, 4);
    bytes += utf16;
    bytes.append(2, '\0');
    return Append(bytes.data(), bytes.size());
  }
  void Patch(std::uint32_t rva, const void* data, std::size_t size) {
    bytes_.replace(rva, size, static_cast<const char*>(data), size);
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

std::vector<Region> ReadMaps(std::uint32_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps) throw std::runtime_error("cannot read the process's mappings");
  std::vector<Region> regions;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream in(line);
    std::string addresses, perms, device, inode, path;
    Region region;
    in >> addresses >> perms >> std::hex >> region.offset >> device >> inode;
    std::getline(in >> std::ws, path);
    const auto dash = addresses.find('-');
    if (dash == std::string::npos) continue;
    region.start = std::stoull(addresses.substr(0, dash), nullptr, 16);
    region.end = std::stoull(addresses.substr(dash + 1), nullptr, 16);
    region.readable = !perms.empty() && perms[0] == 'r' && path != "[vvar]" && path != "[vsyscall]" &&
                      path != "[vvar_vclock]";
    region.path = path;
    regions.push_back(std::move(region));
  }
  return regions;
}

const Region* RegionOf(const std::vector<Region>& regions, std::uint64_t address) {
  for (const auto& region : regions)
    if (address >= region.start && address < region.end) return &region;
  return nullptr;
}

// The stack of a stack pointer: its mapping, or for a pointer that ran past
// the stack's end into the guard below it, the readable mapping right above.
const Region* StackOf(const std::vector<Region>& regions, std::uint64_t sp) {
  if (const Region* region = RegionOf(regions, sp); region && region->readable) return region;
  for (const auto& region : regions)
    if (region.readable && region.start > sp && region.start - sp <= kMaxGuard) return &region;
  return nullptr;
}

class Memory {
 public:
  explicit Memory(std::uint32_t pid)
      : fd_(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("cannot open the process's memory");
  }
  ~Memory() { ::close(fd_); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::optional<std::string> Read(const Range& range) const {
    std::string bytes(range.end - range.start, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got =
          ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(range.start + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_;
};

void ContextFromTrace(const user_regs_struct& r, const user_fpregs_struct& fp, CONTEXT& c) {
  std::memset(&c, 0, sizeof c);
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS | CONTEXT_FLOATING_POINT;
  c.Rax = r.rax, c.Rcx = r.rcx, c.Rdx = r.rdx, c.Rbx = r.rbx, c.Rsp = r.rsp, c.Rbp = r.rbp;
  c.Rsi = r.rsi, c.Rdi = r.rdi, c.R8 = r.r8, c.R9 = r.r9, c.R10 = r.r10, c.R11 = r.r11;
  c.R12 = r.r12, c.R13 = r.r13, c.R14 = r.r14, c.R15 = r.r15, c.Rip = r.rip;
  c.EFlags = static_cast<DWORD>(r.eflags);
  c.SegCs = static_cast<WORD>(r.cs), c.SegDs = static_cast<WORD>(r.ds), c.SegEs = static_cast<WORD>(r.es);
  c.SegFs = static_cast<WORD>(r.fs), c.SegGs = static_cast<WORD>(r.gs), c.SegSs = static_cast<WORD>(r.ss);
  static_assert(sizeof fp == sizeof c.FltSave);
  std::memcpy(&c.FltSave, &fp, sizeof c.FltSave);
  c.MxCsr = c.FltSave.MxCsr;
}

// Stops a thread and reads its registers; false when it is gone.
bool Trace(Thread& thread) {
  const auto tid = static_cast<pid_t>(thread.id);
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  thread.traced = true;
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) return false;
  int status = 0;
  while (::waitpid(tid, &status, __WALL) < 0)
    if (errno != EINTR) return false;
  user_regs_struct regs{};
  user_fpregs_struct fp{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
  if (::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) != 0) std::memset(&fp, 0, sizeof fp);
  ContextFromTrace(regs, fp, thread.context);
  return true;
}

class Threads {
 public:
  explicit Threads(const DumpRequest& request) {
    const std::string folder = "/proc/" + std::to_string(request.processId) + "/task";
    DIR* tasks = ::opendir(folder.c_str());
    if (!tasks) throw std::runtime_error("cannot list the process's threads");
    std::vector<std::uint32_t> ids;
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ids.push_back(static_cast<std::uint32_t>(std::stoul(entry->d_name)));
    ::closedir(tasks);
    std::sort(ids.begin(), ids.end());
    for (std::uint32_t id : ids) {
      Thread thread;
      thread.id = id;
      if (request.hasException && request.hasContext && id == request.threadId) {
        thread.context = request.context;
      } else if (!Trace(thread)) {
        if (thread.traced) ::ptrace(PTRACE_DETACH, static_cast<pid_t>(id), nullptr, nullptr);
        continue;
      }
      list_.push_back(thread);
    }
  }
  ~Threads() {
    for (const auto& thread : list_)
      if (thread.traced) ::ptrace(PTRACE_DETACH, static_cast<pid_t>(thread.id), nullptr, nullptr);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  std::vector<Thread>& List() { return list_; }

 private:
  std::vector<Thread> list_;
};

// The build id of an ELF file; nothing when the file is no ELF file.
std::optional<std::string> BuildId(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  auto readAt = [fd](void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  std::optional<std::string> id;
  Elf64_Ehdr header{};
  if (readAt(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    id = std::string();
    for (unsigned i = 0; i < header.e_phnum && id->empty(); ++i) {
      Elf64_Phdr segment{};
      if (!readAt(&segment, sizeof segment, header.e_phoff + i * sizeof segment)) break;
      if (segment.p_type != PT_NOTE || segment.p_filesz > kMaxNotes) continue;
      std::string notes(segment.p_filesz, '\0');
      if (!readAt(notes.data(), notes.size(), segment.p_offset)) continue;
      // Notes are padded to the segment's alignment, 4 or 8.
      const std::size_t pad = segment.p_align == 8 ? 7 : 3;
      for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
        Elf64_Nhdr note{};
        std::memcpy(&note, notes.data() + at, sizeof note);
        const std::size_t name = at + sizeof note;
        const std::size_t desc = (name + note.n_namesz + pad) & ~pad;
        const std::size_t next = (desc + note.n_descsz + pad) & ~pad;
        if (next > notes.size()) break;
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && notes.compare(name, 4, "GNU\0", 4) == 0) {
          id = notes.substr(desc, note.n_descsz);
          break;
        }
        at = next;
      }
    }
  }
  ::close(fd);
  return id;
}

std::wstring MachineName(const std::string& hostPath) {
  try {
    return Machine::Current().WindowsPath(hostPath);
  } catch (const std::exception&) {
    return FromUtf8(hostPath);
  }
}

// The machine folder's host path in the forms a process keeps text in: UTF-8,
// this host's wide characters and UTF-16. No Windows process knows that
// folder, so a dump names it nowhere.
std::vector<std::string> MachineFolderForms() {
  std::vector<std::string> forms;
  try {
    const std::string folder = Machine::Current().Root().string();
    if (folder.empty()) return forms;
    const std::wstring wide = FromUtf8(folder);
    forms.push_back(folder);
    forms.emplace_back(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    forms.push_back(ToUtf16Le(wide));
  } catch (const std::exception&) {
  }
  return forms;
}

// Blanks (zeroes) every occurrence of the forms in `bytes`.
void Blank(std::string& bytes, const std::vector<std::string>& forms) {
  for (const std::string& form : forms)
    for (auto at = bytes.find(form); at != std::string::npos; at = bytes.find(form, at + form.size()))
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), form.size(), '\0');
}

// The disjoint, sorted union of ranges.
std::vector<Range> Merge(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const auto& range : ranges) {
    if (range.start >= range.end) continue;
    if (!merged.empty() && range.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, range.end);
    else
      merged.push_back(range);
  }
  return merged;
}

// Where the kernel put the process's argument and environment strings, at the
// top of its first stack: from the arguments' start to the environment's end
// (fields 48 and 51 of /proc/<pid>/stat). They carry the starting shell's
// variables and tokens and never go into a dump.
Range StartupStrings(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) throw std::runtime_error("cannot read the process's status");
  // The fields after the parenthesised command name, which may hold blanks, start with field 3.
  std::istringstream in(text.substr(text.rfind(')') + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                  std::istream_iterator<std::string>()};
  constexpr std::size_t kArgStart = 48 - 3;
  constexpr std::size_t kEnvEnd = 51 - 3;
  if (fields.size() <= kEnvEnd) throw std::runtime_error("the process's status names no start-up strings");
  return {std::stoull(fields[kArgStart]), std::stoull(fields[kEnvEnd])};
}

// The parts of the ranges outside `hole`.
std::vector<Range> Without(const std::vector<Range>& ranges, const Range& hole) {
  std::vector<Range> kept;
  for (const auto& range : ranges) {
    if (range.end <= hole.start || range.start >= hole.end) {
      kept.push_back(range);
      continue;
    }
    if (range.start < hole.start) kept.push_back({range.start, hole.start});
    if (range.end > hole.end) kept.push_back({hole.end, range.end});
  }
  return kept;
}

std::vector<Range> IndirectWindows(const std::vector<Thread>& threads, const std::vector<Region>& regions,
                                   const Memory& memory) {
  std::vector<Range> windows;
  std::uint64_t total = 0;
  for (const auto& thread : threads) {
    const auto stack = memory.Read(thread.stack);
    if (!stack) continue;
    for (std::size_t at = 0; at + 8 <= stack->size() && total < kMaxIndirect; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, stack->data() + at, 8);
      const Region* region = RegionOf(regions, word);
      if (!region || !region->readable) continue;
      Range window{std::max(region->start, word >= kWindowHalf ? word - kWindowHalf : 0),
                   std::min(region->end, word + kWindowHalf)};
      window.end = std::min(window.end, window.start + (kMaxIndirect - total));
      total += window.end - window.start;
      windows.push_back(window);
    }
  }
  return windows;
}

void AddSystemInfo(Output& out, std::vector<Directory>& directory) {
  SystemInfo info{};
  info.architecture = kArchitectureAmd64;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    info.vendor[0] = ebx, info.vendor[1] = edx, info.vendor[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    info.versionInformation = eax;
    info.featureInformation = edx;
    info.level = static_cast<std::uint16_t>((eax >> 8) & 0xF);
    info.revision = static_cast<std::uint16_t>((((eax >> 4) & 0xF) << 8) | (eax & 0xF));
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) info.amdExtendedFeatures = edx;
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.processors = static_cast<std::uint8_t>(std::clamp<long>(processors, 1, 255));
  info.productType = 1;
  info.platform = kPlatformLinux;
  utsname names{};
  std::string version = "Linux";
  if (::uname(&names) == 0) {
    std::sscanf(names.release, "%u.%u.%u", &info.major, &info.minor, &info.build);
    version = std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
  }
  info.csdVersionRva = out.String(FromUtf8(version));
  directory.push_back({kSystemInfoStream, {sizeof info, out.Put(info)}});
}

void AddModules(Output& out, std::vector<Directory>& directory, const std::vector<Region>& regions) {
  std::vector<ModuleEntry> modules;
  std::map<std::string, std::size_t> seen;
  for (const auto& region : regions) {
    if (region.path.empty() || region.path[0] != '/' || region.path.ends_with(" (deleted)")) continue;
    if (const auto it = seen.find(region.path); it != seen.end()) {
      ModuleEntry& module = modules[it->second];
      module.size =
          static_cast<std::uint32_t>(std::max<std::uint64_t>(module.size, region.end - module.base));
      continue;
    }
    if (region.offset != 0) continue;
    const auto id = BuildId(region.path);
    if (!id) continue;
    ModuleEntry module{};
    module.base = region.start;
    module.size = static_cast<std::uint32_t>(region.end - region.start);
    module.version.values[0] = 0xFEEF04BD;
    module.version.values[1] = 0x10000;
    module.nameRva = out.String(MachineName(region.path));
    std::string cv(4, '\0');
    std::memcpy(cv.data(), &kCodeViewElf, 4);
    cv += *id;
    module.cvRecord = {static_cast<std::uint32_t>(cv.size()), out.Append(cv.data(), cv.size())};
    seen[region.path] = modules.size();
    modules.push_back(module);
  }
  const auto count = static_cast<std::uint32_t>(modules.size());
  const std::uint32_t rva = out.Put(count);
  for (const auto& module : modules) out.Append(&module, sizeof module);
  directory.push_back(
      {kModuleListStream, {static_cast<std::uint32_t>(4 + count * sizeof(ModuleEntry)), rva}});
}

}  // namespace

std::string WriteMinidump(const DumpRequest& request) {
  const std::vector<Region> regions = ReadMaps(request.processId);
  const Memory memory(request.processId);
  Threads threads(request);

  Output out;
  Header header{kSignature, kVersion, 0, 0, 0, static_cast<std::uint32_t>(std::time(nullptr)), request.type};
  out.Put(header);
  std::vector<Directory> directory;

  AddSystemInfo(out, directory);

  // Each thread's stack: from below its stack pointer (the red zone) up, within its mapping.
  const Range startup = StartupStrings(request.processId);
  std::vector<Range> ranges;
  for (auto& thread : threads.List()) {
    const std::uint64_t sp = thread.context.Rsp;
    const Region* region = StackOf(regions, sp);
    if (!region) continue;
    const std::uint64_t start = std::max(region->start, sp >= kRedZone ? sp - kRedZone : 0);
    std::uint64_t end = std::min(region->end, start + kMaxStack);
    // The main thread's window ends where the start-up strings begin.
    if (start < startup.start && end > startup.start) end = startup.start;
    thread.stack = {start, end};
    ranges.push_back(thread.stack);
  }
  if (request.type & MiniDumpWithIndirectlyReferencedMemory) {
    for (const auto& window : Without(IndirectWindows(threads.List(), regions, memory), startup))
      ranges.push_back(window);
  }
  // The memory itself, each merged range once.
  struct Stored {
    Range range;
    std::uint32_t rva;
  };
  std::vector<Stored> stored;
  const std::vector<std::string> machineFolder = MachineFolderForms();
  for (const auto& range : Merge(ranges)) {
    if (auto bytes = memory.Read(range)) {
      Blank(*bytes, machineFolder);
      stored.push_back({range, out.Append(bytes->data(), bytes->size())});
    }
  }
  auto locate = [&stored](const Range& range) -> LocationDescriptor {
    for (const auto& s : stored)
      if (range.start >= s.range.start && range.end <= s.range.end)
        return {static_cast<std::uint32_t>(range.end - range.start),
                s.rva + static_cast<std::uint32_t>(range.start - s.range.start)};
    return {0, 0};
  };

  std::vector<ThreadEntry> entries;
  std::uint32_t exceptionContext = 0;
  for (const auto& thread : threads.List()) {
    ThreadEntry entry{};
    entry.threadId = thread.id;
    entry.stack.memory = locate(thread.stack);
    if (entry.stack.memory.dataSize) entry.stack.start = thread.stack.start;
    entry.context = {sizeof(CONTEXT), out.Put(thread.context)};
    if (request.hasException && thread.id == request.threadId) exceptionContext = entry.context.rva;
    entries.push_back(entry);
  }
  const auto threadCount = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t threadRva = out.Put(threadCount);
  for (const auto& entry : entries) out.Append(&entry, sizeof entry);
  directory.push_back(
      {kThreadListStream, {static_cast<std::uint32_t>(4 + threadCount * sizeof(ThreadEntry)), threadRva}});

  AddModules(out, directory, regions);

  const auto memoryCount = static_cast<std::uint32_t>(stored.size());
  const std::uint32_t memoryRva = out.Put(memoryCount);
  for (const auto& s : stored) {
    const MemoryDescriptor descriptor{s.range.start,
                                      {static_cast<std::uint32_t>(s.range.end - s.range.start), s.rva}};
    out.Append(&descriptor, sizeof descriptor);
  }
  directory.push_back({kMemoryListStream,
                       {static_cast<std::uint32_t>(4 + memoryCount * sizeof(MemoryDescriptor)), memoryRva}});

  if (request.hasException) {
    ExceptionEntry exception{};
    exception.threadId = request.threadId;
    exception.code = request.exceptionCode;
    exception.flags = request.exceptionFlags;
    exception.address = request.exceptionAddress;
    exception.numberParameters = request.numberParameters;
    std::copy(std::begin(request.exceptionInformation), std::end(request.exceptionInformation),
              exception.information);
    if (!exceptionContext) exceptionContext = out.Put(request.context);
    exception.context = {sizeof(CONTEXT), exceptionContext};
    directory.push_back({kExceptionStream, {sizeof exception, out.Put(exception)}});
  }

  const MiscInfo misc{sizeof(MiscInfo), kMiscProcessId, request.processId, 0, 0, 0};
  directory.push_back({kMiscInfoStream, {sizeof misc, out.Put(misc)}});

  header.streams = static_cast<std::uint32_t>(directory.size());
  header.directoryRva = out.Append(directory.data(), directory.size() * sizeof(Directory));
  out.Patch(0, &header, sizeof header);
  return out.Take();
}

}  // namespace winsim::crash

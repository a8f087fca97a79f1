/*
 * Opens, configures and queries simulated machines, each kept in a host folder with machine.json,
 * registry.db and drive folders. Current and Use pick the process's machine; both go through Open,
 * which creates what the folder lacks and builds a Machine, whose constructor loads the
 * configuration. SetSetting changes the file under a lock between processes and then loads it
 * again. HostPath and WindowsPath translate between Windows paths and host paths by means of the
 * loaded drive list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace winsim {
namespace {

// Guards the map of machines and g_current, but not the members of a Machine. It is not recursive,
// so nothing called while it is held may call Current or Use.
std::mutex g_machinesMutex;
// Keyed by absolute, normalized root, so that two spellings of a folder share one Machine. Entries
// are not erased here, which keeps references from Current and Use good after a switch to another
// machine.
std::map<fs::path, std::unique_ptr<Machine>>& Machines() {
  static std::map<fs::path, std::unique_ptr<Machine>> machines;
  return machines;
}
Machine* g_current = nullptr;

// Used twice: as the machine.json of a new machine, and as the base over which Load merges an
// existing file. A member that Load reads with at() needs a default here, or older files without
// it stop loading.
json DefaultConfig() {
  return json{
      {"os",
       {{"major", 10},
        {"minor", 0},
        {"build", 19045},
        {"servicePackMajor", 0},
        {"servicePackMinor", 0},
        {"productType", 1},
        {"productName", "Windows 10 Pro"},
        {"edition", "Professional"},
        {"displayVersion", "22H2"}}},
      {"architecture", "x64"},
      {"computerName", "WINSIM-PC"},
      {"userName", "User"},
      {"userSid", "S-1-5-21-1004336348-1177238915-682003330-1001"},
      {"isAdmin", true},
      {"drives", json::array({{{"letter", "C"}, {"folder", "drive_c"}, {"type", "fixed"}}})},
      {"workArea", {{"left", 0}, {"top", 0}, {"right", 1920}, {"bottom", 1040}}},
      {"timeZone", "UTC"},
      {"dialogs", json::object()},
      {"failures", json::object()},
  };
}

std::vector<std::wstring> StandardFolders(const std::wstring& user) {
  const std::wstring profile = L"Users\\" + user;
  return {
      L"Windows",
      L"Windows\\System32",
      L"Windows\\System32\\Tasks",
      L"Windows\\SysWOW64",
      L"Windows\\Temp",
      L"Windows\\Installer",
      L"Program Files",
      L"Program Files\\Common Files",
      L"Program Files (x86)",
      L"Program Files (x86)\\Common Files",
      L"ProgramData",
      L"ProgramData\\Microsoft\\Windows\\Start Menu\\Programs",
      profile + L"\\AppData\\Roaming",
      profile + L"\\AppData\\Local",
      profile + L"\\AppData\\Local\\Temp",
      profile + L"\\Desktop",
      profile + L"\\Documents",
      L"Users\\Public\\Desktop",
  };
}

DriveType ParseDriveType(const std::string& text) {
  if (text == "fixed") return DriveType::Fixed;
  if (text == "removable") return DriveType::Removable;
  if (text == "cdrom") return DriveType::CdRom;
  throw std::invalid_argument("unknown drive type \"" + text + "\"");
}

const char* DriveTypeName(DriveType type) {
  switch (type) {
    case DriveType::Fixed:
      return "fixed";
    case DriveType::Removable:
      return "removable";
    case DriveType::CdRom:
      return "cdrom";
  }
  return "fixed";
}

// An IANA zone name of the host's time-zone database (Debian's tzdata).
template <typename T>
void Replace(T& member, T value) {
  if (!(member == value)) member = std::move(value);
}

// The name must lead to a regular file inside the database: "UTC" is looked up as
// /usr/share/zoneinfo/UTC unless TZDIR names another folder. Absolute names and "." or ".." parts
// are refused, so a name cannot step out of the database.
void CheckTimeZone(const std::string& name) {
  const char* tzdir = std::getenv("TZDIR");
  const fs::path database = (tzdir && *tzdir) ? fs::path(tzdir) : fs::path("/usr/share/zoneinfo");
  const fs::path relative(name);
  bool plain = !name.empty() && relative.is_relative();
  for (const auto& part : relative)
    if (part == "." || part == "..") plain = false;
  std::error_code ec;
  if (!plain || !fs::is_regular_file(database / relative, ec))
    throw std::invalid_argument("time zone \"" + name + "\" is not in " + database.string());
}

// The name of an entry of the folder `dir` that equals `name` without regard
// to case: `name` itself when it is there, nothing when no entry matches.
std::optional<std::string> FindEntryNoCase(int dir, const std::string& name) {
  struct stat st;
  // An exact match wins over entries that differ only in case, and a link counts as present even
  // when its target is missing.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  // The caller's descriptor may be an O_PATH one, which cannot list entries, so the folder is
  // opened again for reading.
  hostfile::Descriptor listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.ok()) return std::nullopt;
  DIR* folder = ::fdopendir(listing.get());
  if (!folder) return std::nullopt;
  // The stream owns the descriptor from here on and closedir closes it; a second close could hit a
  // file that another thread has just opened.
  listing.release();
  const std::wstring wide = FromUtf8(name);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (EqualsNoCase(FromUtf8(entryName), wide)) {
      found = std::string(entryName);
      break;
    }
  }
  ::closedir(folder);
  return found;
}

void AppendName(std::string& path, std::string_view name) {
  // A base of "/" already ends in a slash and must not get a second one.
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

}  // namespace

Machine& Machine::Current() {
  std::lock_guard lock(g_machinesMutex);
  // Once a machine is current, the environment is not looked at again; only Use switches to
  // another.
  if (g_current) return *g_current;
  const char* env = std::getenv("WINSIM_ROOT");
  fs::path root = (env && *env) ? fs::path(env) : DefaultRoot();
  root = fs::absolute(root).lexically_normal();
  auto& slot = Machines()[root];
  // If Open throws, the slot stays empty and g_current null, so the next call tries again.
  if (!slot) slot = Open(root);
  g_current = slot.get();
  g_current->ApplyTimeZone();
  return *g_current;
}

Machine& Machine::Use(const fs::path& rootIn) {
  const fs::path root = fs::absolute(rootIn).lexically_normal();
  // Opened before the mutex is taken, and even for a known root, so the folder is checked and its
  // missing parts are made again. If the root already has a Machine, that object stays and the new
  // one is dropped, which keeps earlier references valid.
  auto opened = Open(root);
  std::lock_guard lock(g_machinesMutex);
  auto& slot = Machines()[root];
  if (!slot) slot = std::move(opened);
  g_current = slot.get();
  g_current->ApplyTimeZone();
  return *g_current;
}

fs::path Machine::DefaultRoot() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "winsim" / "default";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".local" / "share" / "winsim" / "default";
}

void Machine::Init(const fs::path& root) {
  // Wanted for its effect on the disk alone: the Machine is discarded, and neither the map nor the
  // current machine changes.
  Open(root);
}

std::unique_ptr<Machine> Machine::Open(const fs::path& root) {
  // The folder, or the nearest one on its way that exists, must be a folder.
  for (fs::path at = root;; at = at.parent_path()) {
    std::error_code ec;
    const fs::file_status status = fs::status(at, ec);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) break;
      if (at == root)
        throw MachineError(root.string() + " is not a folder; WINSIM_ROOT names the machine's folder");
      throw MachineError(root.string() + " cannot be a machine's folder: " + at.string() +
                         " on its way is not a folder");
    }
    // The top folder is its own parent, which ends the walk when nothing on the way exists.
    if (at == at.parent_path()) break;
  }
  fs::create_directories(root / "system");
  const fs::path config = root / "machine.json";
  // Written only when absent, so opening a machine again keeps its settings.
  if (!fs::exists(config)) hostfile::WriteAtomic(config, DefaultConfig().dump(2) + "\n");
  std::unique_ptr<Machine> machine(new Machine(root));  // validates machine.json
  for (const auto& drive : machine->Drives()) fs::create_directories(drive.folder);
  // HostPath needs the loaded drive list and matches names already on disk without regard to case,
  // so a drive that has "windows" gets no second "Windows" beside it.
  for (const auto& folder : StandardFolders(machine->UserName()))
    fs::create_directories(machine->HostPath(L"C:\\" + folder));
  const fs::path registry = root / "registry.db";
  if (!fs::exists(registry)) hostfile::WriteAtomic(registry, {});
  return machine;
}

Machine::Machine(fs::path root) : root_(std::move(root)) {
  Load();
}

void Machine::Load() {
  const fs::path config = ConfigFile();
  const auto text = hostfile::Read(config);
  if (!text) throw MachineError(config.string() + ": cannot be read");
  try {
    json doc = json::parse(*text);
    if (!doc.is_object()) throw std::invalid_argument("the document is not a JSON object");
    json merged = DefaultConfig();
    // Objects merge member by member, arrays are replaced whole, and null removes a member. {"os":
    // {"build": 1}} keeps the other os values, while a file that lists drives must list C: itself.
    merged.merge_patch(doc);
    const json& osJson = merged.at("os");
    // The OS data, drives, work area and time zone are parsed and checked in locals first, so an
    // error in one of them leaves the machine's members as they were.
    OsInfo os;
    os.major = osJson.at("major").get<unsigned>();
    os.minor = osJson.at("minor").get<unsigned>();
    os.build = osJson.at("build").get<unsigned>();
    os.servicePackMajor = osJson.at("servicePackMajor").get<unsigned>();
    os.servicePackMinor = osJson.at("servicePackMinor").get<unsigned>();
    os.productType = osJson.at("productType").get<unsigned>();
    os.productName = FromUtf8(osJson.at("productName").get<std::string>());
    os.edition = FromUtf8(osJson.at("edition").get<std::string>());
    os.displayVersion = FromUtf8(osJson.at("displayVersion").get<std::string>());
    const std::string arch = merged.at("architecture").get<std::string>();
    if (arch != "x64" && arch != "x86")
      throw std::invalid_argument("architecture must be \"x64\" or \"x86\"");
    std::vector<Drive> drives;
    for (const json& d : merged.at("drives")) {
      Drive drive;
      const std::string letter = d.at("letter").get<std::string>();
      // Z is reserved: HostPath and WindowsPath use it for the host's whole file system.
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) || letter == "Z" ||
          letter == "z")
        throw std::invalid_argument("drive letter \"" + letter + "\" is not a letter from A to Y");
      drive.letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0])));
      fs::path folder = d.at("folder").get<std::string>();
      // A relative folder lies under the root, so "drive_c" becomes root/drive_c. It is normalized
      // because WindowsPath compares paths by their text alone.
      drive.folder = (folder.is_absolute() ? folder : root_ / folder).lexically_normal();
      drive.type = ParseDriveType(d.value("type", "fixed"));
      if (d.contains("capacity")) drive.capacity = d.at("capacity").get<unsigned long long>();
      drives.push_back(drive);
    }
    // Open puts the standard folders on C:, so a machine cannot do without it.
    if (std::none_of(drives.begin(), drives.end(), [](const Drive& d) { return d.letter == L'C'; }))
      throw std::invalid_argument("the machine has no drive C:");
    const json& wa = merged.at("workArea");
    const WorkArea workArea{wa.at("left").get<int>(), wa.at("top").get<int>(), wa.at("right").get<int>(),
                            wa.at("bottom").get<int>()};
    const std::string timeZone = merged.at("timeZone").get<std::string>();
    CheckTimeZone(timeZone);
    // A running program's traps change machine.json while its other threads read the machine: a reload
    // writes only the members whose values changed.
    Replace(os_, std::move(os));
    Replace(is64Bit_, arch == "x64");
    Replace(computerName_, FromUtf8(merged.at("computerName").get<std::string>()));
    Replace(userName_, FromUtf8(merged.at("userName").get<std::string>()));
    Replace(userSid_, FromUtf8(merged.at("userSid").get<std::string>()));
    Replace(isAdmin_, merged.at("isAdmin").get<bool>());
    Replace(drives_, std::move(drives));
    Replace(workArea_, workArea);
    Replace(timeZone_, timeZone);
    // The document is swapped as a whole; a reader in Setting that loaded the previous one keeps
    // it alive until done. This comes last because it moves merged away.
    settings_.store(std::make_shared<const json>(std::move(merged)));
  } catch (const std::exception& e) {
    throw MachineError(config.string() + ": " + e.what());
  }
}

const Drive* Machine::FindDrive(wchar_t letter) const {
  // Load stores letters in upper case, so only the argument needs converting.
  letter = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(letter)));
  for (const auto& d : drives_)
    if (d.letter == letter) return &d;
  return nullptr;
}

std::optional<std::string> Machine::Setting(const std::string& pointer) const {
  const json::json_pointer ptr(pointer);
  const auto settings = settings_.load();
  if (!settings->contains(ptr)) return std::nullopt;
  // The result is JSON text, not the bare value: a user name of User comes back with its quotation
  // marks. InjectedFailure relies on this and parses it again.
  return settings->at(ptr).dump();
}

void Machine::SetSetting(const std::string& pointer, const std::string& jsonText) {
  {
    // Programs of one machine change its settings each from the file as it is: the lock keeps one program's
    // change from writing back what another changed since it read the file.
    const hostfile::ExclusiveLock lock(SystemDir() / "machine.lock");
    const auto text = hostfile::Read(ConfigFile());
    if (!text) throw MachineError(ConfigFile().string() + ": cannot be read");
    json doc = json::parse(*text);
    // The change goes into the file's own document, not the merged one, so defaults are not copied
    // into the file. Missing objects on the way are created: "/failures/X" works in a file that
    // has no failures member.
    doc[json::json_pointer(pointer)] = json::parse(jsonText);
    hostfile::WriteAtomic(ConfigFile(), doc.dump(2) + "\n");
  }
  // Reading the file again also brings in what other programs have changed in it meanwhile.
  Load();
  bool current = false;
  {
    std::lock_guard lock(g_machinesMutex);
    current = g_current == this;
  }
  // TZ belongs to the whole process, so a change to a machine that is not current must leave it
  // alone. The mutex is already released here.
  if (current) ApplyTimeZone();
}

void Machine::ApplyTimeZone() const {
  // The leading colon makes the C library take the rest as the name of a zone file, not as a rule
  // written out in TZ; tzset then puts it into effect.
  setenv("TZ", (":" + timeZone_).c_str(), 1);
  tzset();
}

fs::path Machine::HostPath(std::wstring_view windowsPath) const {
  // The base folder comes from the drive letter or the current folder, and the names below it are
  // then matched without regard to case. Names that are not found stay as written, so the result
  // may be a path yet to be created: with Windows on disk, C:\WINDOWS\new.txt gives
  // drive_c/Windows/new.txt.
  std::wstring path = winpath::Normalize(windowsPath);
  std::string host;
  std::wstring_view rest;
  const wchar_t letter = winpath::DriveLetter(path);
  if (letter == L'Z') {
    host = "/";
    // Skips the letter and the colon; the backslash that follows yields an empty part, which the
    // loop below drops.
    rest = std::wstring_view(path).substr(2);
  } else if (letter) {
    const Drive* drive = FindDrive(letter);
    if (!drive) throw MachineError("no drive " + ToUtf8(std::wstring(1, letter)) + ": on this machine");
    host = drive->folder.native();
    rest = std::wstring_view(path).substr(2);
  } else if (!path.empty() && path[0] == L'\\') {
    throw MachineError("not a drive path: " + ToUtf8(path));
  } else {
    // A path without a drive is relative to the host process's current folder.
    host = fs::current_path().native();
    rest = path;
  }
  // The names below the base, "." dropped and ".." taking away the name before it.
  const std::string utf8 = ToUtf8(rest);  // a '\\' byte is never part of a longer character
  std::vector<std::string_view> parts;
  for (size_t pos = 0; pos <= utf8.size();) {
    size_t next = utf8.find('\\', pos);
    if (next == std::string::npos) next = utf8.size();
    const std::string_view part = std::string_view(utf8).substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    } else {
      // With no name left to take away, ".." climbs from the base: ..\x in /a/b becomes /a/x.
      host = fs::path(host).parent_path().native();
    }
  }
  // A path that is there as written, or whose folder is, needs no search of
  // its folders: one look at the whole path rather than one per name.
  std::string exact = host;
  for (const std::string_view part : parts) AppendName(exact, part);
  if (parts.empty()) return exact;
  // A path longer than one host call takes is looked at from its folder below.
  struct stat st;
  if (exact.size() < PATH_MAX && ::fstatat(AT_FDCWD, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return exact;
  const std::string last(parts.back());
  // Keeps its trailing slash, so AppendName adds none before the name found.
  std::string folderPath = exact.substr(0, exact.size() - last.size());
  if (const auto folder = hostfile::OpenFolderAt(AT_FDCWD, folderPath, O_PATH); folder.ok()) {
    AppendName(folderPath, FindEntryNoCase(folder.get(), last).value_or(last));
    return folderPath;
  }
  // Each name from the base down, through descriptors, until one is missing.
  std::string resolved = host;
  hostfile::Descriptor folder = hostfile::OpenFolderAt(AT_FDCWD, host, O_PATH);
  for (const std::string_view part : parts) {
    const std::string name(part);
    std::optional<std::string> found;
    if (folder.ok()) found = FindEntryNoCase(folder.get(), name);
    AppendName(resolved, found.value_or(name));
    // If the entry is a file, O_DIRECTORY makes the open fail; as after a missing name, the
    // remaining names are then appended as written.
    if (found)
      folder = hostfile::Descriptor(::openat(folder.get(), found->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    else
      folder = hostfile::Descriptor();
  }
  return resolved;
}

std::wstring Machine::WindowsPath(const fs::path& hostPathIn) const {
  const fs::path hostPath = fs::absolute(hostPathIn).lexically_normal();
  const Drive* best = nullptr;
  fs::path bestRel;
  for (const auto& d : drives_) {
    const fs::path rel = hostPath.lexically_relative(d.folder);
    // An empty result or a leading ".." means that the path lies outside this drive's folder.
    if (rel.empty() || *rel.begin() == "..") continue;
    // The longest folder wins when drives nest: with C: at /m/c and D: at /m/c/data, /m/c/data/a
    // is D:\a and not C:\data\a.
    if (!best || d.folder.string().size() > best->folder.string().size()) best = &d, bestRel = rel;
  }
  std::wstring out;
  std::string relText;
  if (best) {
    out = std::wstring(1, best->letter) + L":\\";
    relText = bestRel == "." ? "" : bestRel.string();
  } else {
    out = L"Z:\\";
    // Outside the drives the path is shown from the host's root: /etc/hosts becomes Z:\etc\hosts.
    relText = hostPath.relative_path().string();
  }
  for (char& c : relText)
    if (c == '/') c = '\\';
  out += FromUtf8(relText);
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return out;
}

std::string Machine::Describe() const {
  std::ostringstream out;
  out << "Machine:      " << root_.string() << "\n"
      << "Windows:      " << ToUtf8(os_.productName) << " " << ToUtf8(os_.displayVersion) << " (" << os_.major
      << "." << os_.minor << "." << os_.build << ")\n"
      << "Architecture: " << (is64Bit_ ? "x64" : "x86") << "\n"
      << "Computer:     " << ToUtf8(computerName_) << "\n"
      << "User:         " << ToUtf8(userName_) << " (" << ToUtf8(userSid_) << ")"
      << (isAdmin_ ? ", administrator" : "") << "\n";
  for (const auto& d : drives_) {
    out << "Drive " << static_cast<char>(d.letter) << ":     " << d.folder.string() << " ("
        << DriveTypeName(d.type);
    // Capacity is optional in machine.json, and a drive without one is listed without a size.
    if (d.capacity) out << ", " << *d.capacity << " bytes";
    out << ")\n";
  }
  out << "Work area:    " << workArea_.left << "," << workArea_.top << " - " << workArea_.right << ","
      << workArea_.bottom << "\n";
  return out.str();
}

}  // namespace winsim

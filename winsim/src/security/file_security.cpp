#include "file_security.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <winsim/file_creator.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/security.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace winsim::security {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr ACCESS_MASK kFullControl = 0x1F01FF;
constexpr ACCESS_MASK kReadAndExecute = 0x1200A9;

std::wstring UserProfile() {
  return L"C:\\Users\\" + Machine::Current().UserName();
}

fs::path StoreFolder() {
  return Machine::Current().SystemDir() / "security";
}

// Records are found by the object's Windows path (letter case folded) and
// belong to one file: a file replaced under the same name starts afresh.
std::string RecordKey(const fs::path& hostPath) {
  return ToUtf8(ToUpper(Machine::Current().WindowsPath(hostPath)));
}

fs::path RecordFile(const std::string& key) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof(name), "%016llx.json", static_cast<unsigned long long>(hash));
  return StoreFolder() / name;
}

// Device, inode and, where the file system keeps it, the creation time: a file
// deleted and created again may get the same inode.
std::string FileIdentity(const fs::path& hostPath) {
  struct statx st {};
  if (::statx(AT_FDCWD, hostPath.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return {};
  std::string identity = std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" +
                         std::to_string(st.stx_ino);
  if (st.stx_mask & STATX_BTIME)
    identity += ":" + std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
  return identity;
}

// The user's primary group: the "None" group of the user's domain.
std::wstring DefaultGroup(const std::wstring& userSid) {
  const size_t dash = userSid.rfind(L'-');
  return dash == std::wstring::npos ? L"S-1-5-18" : userSid.substr(0, dash) + L"-513";
}

// The standard user who made the entry: a link's own creator, else the
// creator kept with the file `entry` reaches.
std::optional<std::wstring> CreatorOf(const fs::path& hostPath, const fs::path& entry) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(hostPath, ec))) return files::CreatorOfLink(hostPath);
  return creator::Of(entry);
}

// A file or link belongs to the standard user who made it; of the others,
// those in the user's profile belong to the user, all others to the
// administrators. `entry` reaches the file itself (its path, or the
// descriptor that holds it).
FileSecurity Defaults(const fs::path& hostPath, const fs::path& entry) {
  const Machine& machine = Machine::Current();
  const std::wstring windowsPath = machine.WindowsPath(hostPath);
  FileSecurity security;
  security.owner =
      CreatorOf(hostPath, entry)
          .value_or(winpath::IsWithin(windowsPath, UserProfile()) ? machine.UserSid() : L"S-1-5-32-544");
  security.group = DefaultGroup(machine.UserSid());
  security.entries = InheritedEntries(windowsPath);
  return security;
}

}  // namespace

std::vector<Entry> InheritedEntries(const std::wstring& windowsPath) {
  const Machine& machine = Machine::Current();
  std::vector<Entry> entries = {
      {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, kFullControl, L"S-1-5-18"},
      {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, kFullControl, L"S-1-5-32-544"},
      {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, kReadAndExecute, L"S-1-5-32-545"},
  };
  if (winpath::IsWithin(windowsPath, UserProfile()))
    entries.push_back({ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, kFullControl, machine.UserSid()});
  return entries;
}

namespace {

// The record stored under `key` when it is the one of the file `identity`, else
// the defaults of `hostPath` for the file `entry` reaches.
FileSecurity LoadRecord(const std::string& key, const std::string& identity, const fs::path& hostPath,
                        const fs::path& entry) {
  const auto text = hostfile::Read(RecordFile(key));
  if (!text) return Defaults(hostPath, entry);
  try {
    const json doc = json::parse(*text);
    if (doc.at("key").get<std::string>() != key || doc.at("file").get<std::string>() != identity)
      return Defaults(hostPath, entry);
    FileSecurity security;
    security.owner = FromUtf8(doc.at("owner").get<std::string>());
    security.group = FromUtf8(doc.at("group").get<std::string>());
    security.isProtected = doc.at("protected").get<bool>();
    for (const json& e : doc.at("entries"))
      security.entries.push_back({e.at("type").get<BYTE>(), e.at("flags").get<BYTE>(),
                                  e.at("mask").get<ACCESS_MASK>(), FromUtf8(e.at("sid").get<std::string>())});
    return security;
  } catch (const json::exception&) {
    return Defaults(hostPath, entry);  // an unreadable record counts as none
  }
}

}  // namespace

FileSecurity Load(const fs::path& hostPath) {
  return LoadRecord(RecordKey(hostPath), FileIdentity(hostPath), hostPath, hostPath);
}

FileSecurity LoadHeld(const fs::path& held) {
  const fs::path current = fs::read_symlink(held);
  return LoadRecord(RecordKey(current), FileIdentity(held), current, held);
}

namespace {

void SaveRecord(const std::string& key, const std::string& identity, const FileSecurity& security) {
  json entries = json::array();
  for (const Entry& e : security.entries)
    entries.push_back({{"type", e.type}, {"flags", e.flags}, {"mask", e.mask}, {"sid", ToUtf8(e.sid)}});
  const json doc = {{"key", key},
                    {"file", identity},
                    {"owner", ToUtf8(security.owner)},
                    {"group", ToUtf8(security.group)},
                    {"protected", security.isProtected},
                    {"entries", entries}};
  hostfile::WriteAtomic(RecordFile(key), doc.dump(2) + "\n");
}

}  // namespace

void Save(const fs::path& hostPath, const FileSecurity& security) {
  SaveRecord(RecordKey(hostPath), FileIdentity(hostPath), security);
}

void SaveHeld(const fs::path& held, const FileSecurity& security) {
  SaveRecord(RecordKey(fs::read_symlink(held)), FileIdentity(held), security);
}

StoreLock::StoreLock() {
  fs::create_directories(StoreFolder());
  fd_ = ::open((StoreFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace winsim::security

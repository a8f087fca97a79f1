// Records of the open file handles of the machine, one small file per handle
// under <root>/system/files/open/<hash of the path>, so an open reads only the
// records of its own path however many handles are open. The owner holds a
// shared flock on its record for the handle's life, so a record whose lock can
// be taken belongs to a process that has ended (also when it was killed) and
// is dropped.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

struct LiveRecord {
  DWORD access = 0;
  DWORD share = 0;
  std::string path;
};

fs::path RecordDir() {
  // Never destroyed: threads still at work while the process exits use it.
  static StateFolder& folder = *new StateFolder("system/files/open");
  return folder.Path();
}

std::string PathKey(const std::string& key) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Reads a record; nothing when its owner has gone (the record is then removed,
// and its path's folder with it when that is left empty).
std::optional<LiveRecord> ReadLive(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(file.c_str());
    ::rmdir(file.parent_path().c_str());
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  LiveRecord record;
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  unsigned access = 0, share = 0;
  if (std::sscanf(text.c_str(), "%u %u", &access, &share) != 2) return std::nullopt;
  record.access = access;
  record.share = share;
  record.path = text.substr(newline + 1);
  return record;
}

// The live records of one path's folder.
void ForEachLiveIn(const fs::path& folder, const std::function<void(const LiveRecord&)>& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (const auto record = ReadLive(it->path())) visit(*record);
}

// The live records of the handles open on the entry `key` (and of paths sharing its hash).
void ForEachLiveOf(const std::string& key, const std::function<void(const LiveRecord&)>& visit) {
  ForEachLiveIn(RecordDir() / PathKey(key), visit);
}

// Every live record of the machine.
void ForEachLive(const std::function<void(const LiveRecord&)>& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(RecordDir(), ec), end; !ec && it != end; it.increment(ec))
    ForEachLiveIn(it->path(), visit);
}

bool Conflicts(DWORD access, DWORD share, const LiveRecord& other) {
  return ((access & kReadAccess) && !(other.share & FILE_SHARE_READ)) ||
         ((access & kWriteAccess) && !(other.share & FILE_SHARE_WRITE)) ||
         ((access & kDeleteAccess) && !(other.share & FILE_SHARE_DELETE)) ||
         ((other.access & kReadAccess) && !(share & FILE_SHARE_READ)) ||
         ((other.access & kWriteAccess) && !(share & FILE_SHARE_WRITE)) ||
         ((other.access & kDeleteAccess) && !(share & FILE_SHARE_DELETE));
}

std::atomic<unsigned> g_recordCounter{0};

}  // namespace

bool SharingAllows(const fs::path& host, DWORD access, DWORD share) {
  return SharingAllows(MetadataKey(host), access, share);
}

bool SharingAllows(const std::string& key, DWORD access, DWORD share) {
  // Opens without data or delete access neither check nor restrict sharing.
  if (access == 0) return true;
  bool allowed = true;
  ForEachLiveOf(key, [&](const LiveRecord& record) {
    if (record.access != 0 && record.path == key && Conflicts(access, share, record)) allowed = false;
  });
  return allowed;
}

OpenHandles::OpenHandles() {
  ForEachLive([this](const LiveRecord& record) {
    if (record.access != 0) records_.emplace(record.path, std::make_pair(record.access, record.share));
  });
}

bool OpenHandles::Allows(const std::string& path, DWORD access, DWORD share) const {
  const auto [first, last] = records_.equal_range(path);
  for (auto it = first; it != last; ++it) {
    const LiveRecord record{it->second.first, it->second.second, {}};
    if (Conflicts(access, share, record)) return false;
  }
  return true;
}

bool IsUserMapped(const fs::path& host) {
  const std::string path = MetadataKey(host);
  bool mapped = false;
  ForEachLiveOf(path, [&](const LiveRecord& record) {
    if ((record.access & kMappedAccess) && record.path == path) mapped = true;
  });
  return mapped;
}

bool HasOpenEntriesBelow(const fs::path& host) {
  const std::string folder = MetadataKey(host) + "/";
  bool found = false;
  ForEachLive([&](const LiveRecord& record) {
    if (record.path.rfind(folder, 0) == 0) found = true;
  });
  return found;
}

OpenRecord::OpenRecord(const fs::path& host, DWORD access, DWORD share)
    : OpenRecord(MetadataKey(host), access, share) {}

OpenRecord::OpenRecord(const std::string& key, DWORD access, DWORD share) : access_(access), share_(share) {
  const fs::path folder = RecordDir() / PathKey(key);
  file_ = folder / (std::to_string(::getpid()) + "-" + std::to_string(++g_recordCounter));
  // The path's folder may be removed by the last record leaving it between
  // its creation and the record's: it is then made again. A record left by an
  // earlier process of the same id, or anything put at its name, is replaced,
  // never written through.
  for (int attempt = 0; fd_ < 0 && attempt < 3; ++attempt) {
    ::mkdir(folder.c_str(), 0700);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == EEXIST) ::unlink(file_.c_str());
  }
  if (fd_ < 0) return;
  const std::string text = std::to_string(access) + " " + std::to_string(share) + "\n" + key;
  if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::flock(fd_, LOCK_SH) != 0) {
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

OpenRecord::~OpenRecord() {
  if (fd_ < 0) return;
  ::unlink(file_.c_str());
  ::rmdir(file_.parent_path().c_str());  // only when no other record is left in it
  ::close(fd_);
}

}  // namespace winsim::files::detail

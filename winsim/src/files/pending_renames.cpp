/*
 * Keeps file moves and deletions that wait for a restart as pairs of strings in one registry
 * value, and later performs them on the host's files. ScheduleAtRestart appends a source and a
 * target, PendingRenames shows the pairs as stored, and CarryOutPendingRenames works through them
 * in order and then removes the value. All three share one format: NT-prefixed paths, an empty
 * target for a deletion, and a leading "!" on a target that may be replaced.
 */
#include "pending_renames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

constexpr const wchar_t* kSessionManagerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingValue = L"PendingFileRenameOperations";
constexpr std::wstring_view kNtPrefix = L"\\??\\";

// Entries of a REG_MULTI_SZ value, empty ones included (an empty target means deletion).
std::vector<std::wstring> SplitMultiString(const std::vector<wchar_t>& data) {
  std::vector<std::wstring> entries;
  size_t end = data.size();
  // Dropping just one null keeps a final empty target: "s\0\0\0" is cut to "s\0\0", which gives
  // "s" and "".
  if (end > 0 && data[end - 1] == L'\0') --end;  // the list's own terminator
  std::wstring current;
  for (size_t i = 0; i < end; ++i) {
    if (data[i] == L'\0') {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += data[i];
    }
  }
  // Data without a closing null still yields its last entry.
  if (!current.empty()) entries.push_back(std::move(current));
  return entries;
}

std::vector<wchar_t> JoinMultiString(const std::vector<std::wstring>& entries) {
  std::vector<wchar_t> data;
  for (const auto& entry : entries) {
    data.insert(data.end(), entry.begin(), entry.end());
    data.push_back(L'\0');
  }
  // The list needs its own null after the last entry's; SplitMultiString takes exactly this one
  // off again.
  data.push_back(L'\0');
  return data;
}

// Reads the list; an absent value gives an empty one. Throws on other failures.
std::vector<std::wstring> ReadPending(HKEY key) {
  DWORD type = 0;
  DWORD size = 0;
  // The first call has no buffer and asks just for the size in bytes; the second one fills a
  // buffer of that size.
  LSTATUS status = RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) throw std::system_error(static_cast<int>(status), std::system_category());
  std::vector<wchar_t> data(size / sizeof(wchar_t));
  status = RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
  if (status != ERROR_SUCCESS) throw std::system_error(static_cast<int>(status), std::system_category());
  data.resize(size / sizeof(wchar_t));
  // A value of another type counts as an empty list, so the next ScheduleAtRestart writes a fresh
  // list over it.
  return type == REG_MULTI_SZ ? SplitMultiString(data) : std::vector<std::wstring>{};
}

// Owns the registry key for one scope. Callers must check status() before get(), because the
// constructor reports a failure there and does not throw.
class SessionManagerKey {
 public:
  explicit SessionManagerKey(bool create) {
    status_ = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0,
                                       KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0,
                                     KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
  }
  ~SessionManagerKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  // A copy would close the same key a second time.
  SessionManagerKey(const SessionManagerKey&) = delete;
  SessionManagerKey& operator=(const SessionManagerKey&) = delete;
  LSTATUS status() const { return status_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_;
};

std::wstring StripNtPrefix(std::wstring path) {
  // Searching backwards from position 0 can match at the very start only, so the same characters
  // further on are left alone.
  if (path.rfind(kNtPrefix, 0) == 0) path.erase(0, kNtPrefix.size());
  return path;
}

// One deferred operation, carried out as the system does at start-up: no
// process holds a file then, and a folder goes only when it is empty.
std::optional<std::string> CarryOut(const std::wstring& source, const std::wstring& target) {
  const std::wstring from = StripNtPrefix(source);
  const auto fromHost = Resolve(from);
  if (!fromHost) return "no such drive: " + ToUtf8(from);
  // Held to the end, so that the checks, the change on the host and the metadata update happen
  // under one lock.
  MachineLock lock;
  const hostfile::PathAt at(*fromHost);
  struct stat st;
  // The link itself is examined, not its target, so a dangling link still counts as present and
  // can be moved or deleted.
  if (!at.ok() || ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return "missing: " + ToUtf8(from);
  if (target.empty()) {
    // unlinkat takes a folder only with AT_REMOVEDIR, and then fails if it still has entries.
    if (::unlinkat(at.dir(), at.name(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
      return "cannot delete " + ToUtf8(from) + ": " + std::strerror(errno);
    ForgetMetadata(*fromHost);
    return std::nullopt;
  }
  const bool replace = target.front() == L'!';
  const std::wstring to = StripNtPrefix(replace ? target.substr(1) : target);
  const auto toHost = Resolve(to);
  if (!toHost) return "no such drive: " + ToUtf8(to);
  const hostfile::PathAt toAt(*toHost);
  struct stat existing;
  // renameat replaces an existing file without asking, so an unmarked target must be refused here.
  if (toAt.ok() && ::fstatat(toAt.dir(), toAt.name(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !replace)
    return "exists: " + ToUtf8(to);
  if (!toAt.ok() || ::renameat(at.dir(), at.name(), toAt.dir(), toAt.name()) != 0)
    return "cannot move " + ToUtf8(from) + " to " + ToUtf8(to) + ": " + std::strerror(errno);
  MoveMetadata(*fromHost, *toHost);
  return std::nullopt;
}

}  // namespace

BOOL ScheduleAtRestart(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (flags & MOVEFILE_COPY_ALLOWED) return Fail(ERROR_INVALID_PARAMETER);
  if (!Machine::Current().IsAdmin()) return Fail(ERROR_ACCESS_DENIED);
  const std::wstring source = FullPath(existingFileName);
  if (source.empty()) return Fail(ERROR_INVALID_PARAMETER);
  std::wstring target;
  // A null or empty new name leaves the target empty, which is how the list spells a deletion.
  if (newFileName && *newFileName) {
    target = std::wstring(kNtPrefix) + FullPath(newFileName);
    if (flags & MOVEFILE_REPLACE_EXISTING) target.insert(0, 1, L'!');
  }
  LSTATUS status = ERROR_SUCCESS;
  try {
    // The whole list is read, extended and written back, so these steps belong in one transaction.
    registry::Transaction([&] {
      SessionManagerKey key(true);
      status = key.status();
      // This leaves the lambda only; the status is turned into the result after the transaction.
      if (status != ERROR_SUCCESS) return;
      std::vector<std::wstring> entries = ReadPending(key.get());
      entries.push_back(std::wstring(kNtPrefix) + source);
      // Pushed even when empty, since readers pair the entries by position.
      entries.push_back(target);
      const std::vector<wchar_t> data = JoinMultiString(entries);
      status = RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    });
  } catch (const std::system_error& e) {
    // ReadPending stored the registry status as the error code, so it comes back unchanged here.
    status = static_cast<LSTATUS>(e.code().value());
  }
  if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
  return TRUE;
}

}  // namespace winsim::files::detail

namespace winsim::files {

std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
  detail::SessionManagerKey key(false);
  if (key.status() != ERROR_SUCCESS) return {};
  const auto entries = detail::ReadPending(key.get());
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  // An entry without a partner is ignored: five entries give two pairs. Prefixes and marks stay
  // on.
  for (size_t i = 0; i + 1 < entries.size(); i += 2) pairs.emplace_back(entries[i], entries[i + 1]);
  return pairs;
}

std::vector<std::string> CarryOutPendingRenames() {
  std::vector<std::string> failures;
  registry::Transaction([&] {
    detail::SessionManagerKey key(false);
    if (key.status() != ERROR_SUCCESS) return;
    const auto entries = detail::ReadPending(key.get());
    for (size_t i = 0; i + 1 < entries.size(); i += 2)
      if (auto failure = detail::CarryOut(entries[i], entries[i + 1])) failures.push_back(*failure);
    // Removed after the whole list was tried, failures included, so a failed operation is not
    // repeated at the next restart.
    RegDeleteValueW(key.get(), detail::kPendingValue);
  });
  return failures;
}

}  // namespace winsim::files

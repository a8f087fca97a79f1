// Folders and task files of the Task Scheduler's library.
#include "store.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>

namespace fs = std::filesystem;

namespace winsim::taskschd {
namespace {

// Resolves backslash-separated library paths to host files and directories, and creates, lists,
// writes and deletes what they name. A path is split into names and followed one folder at a time
// from Root() or the caller's base, and each name is matched against a fresh directory listing.
// Nothing is cached between calls, so the host directory is the only state. Lookups do report
// links, and their callers then refuse them, which keeps a link's name occupied without letting
// anything pass through it.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr HRESULT kBadName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

// Empty names are dropped, so "\A\\B\" gives A and B. The leading backslash is lost as well, which
// is why callers look at path[0] themselves to choose between the root and the base.
std::vector<std::wstring> Split(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (wchar_t c : path) {
    if (c == L'\\') {
      if (!name.empty()) names.push_back(std::move(name));
      // A moved-from string has an unspecified value, so it is emptied before the next name is
      // gathered.
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

// "." and ".." are refused because they would step around in the host path. A backslash needs no
// check here, since Split has already consumed it.
bool IsValidName(const std::wstring& name) {
  if (name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
           c == L'>' || c == L'|';
  });
}

// A file left by a write that is still going on (or was killed).
bool IsTemporary(const fs::path& host) {
  constexpr std::string_view kMark = ".tmp.";
  constexpr std::size_t kDigits = 16;
  const std::string name = host.filename().string();
  // The length test comes first: with fewer than 5 + 16 = 21 characters the unsigned subtraction
  // below would wrap. "Updater.tmp.0123456789abcdef" matches, while uppercase hex digits do not.
  if (name.size() < kMark.size() + kDigits ||
      name.compare(name.size() - kDigits - kMark.size(), kMark.size(), kMark) != 0)
    return false;
  return std::all_of(name.end() - kDigits, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The root's path already ends in a backslash, so "Maker" in it becomes "\Maker" and not
// "\\Maker".
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder == L"\\" ? L"\\" + name : folder + L"\\" + name;
}

// A folder of the library: a link is neither a folder nor a task, so that nothing leads out of the
// library or writes through one.
bool IsFolder(const fs::path& host) {
  // symlink_status looks at the entry itself and not at a link's target. On an error the type is
  // not a directory, so the answer is false.
  std::error_code ec;
  return fs::symlink_status(host, ec).type() == fs::file_type::directory;
}

bool IsLink(const fs::path& host) {
  std::error_code ec;
  return fs::symlink_status(host, ec).type() == fs::file_type::symlink;
}

// The entry of `name` in `folder`, found without regard to case; links included.
bool Child(const Entry& folder, const std::wstring& name, Entry& child) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder.host, ec)) {
    const std::wstring stored = FromUtf8(e.path().filename().string());
    if (EqualsNoCase(stored, name) && !IsTemporary(e.path())) {
      // The stored spelling goes into the entry: looking up "ALPHA" where "Alpha" exists gives
      // "\Alpha".
      child = {Join(folder.path, stored), e.path()};
      return true;
    }
  }
  return false;
}

// With `folders` false this takes whatever is neither a directory nor a link, not just regular
// files. The sort is needed because directory iteration has no defined order.
std::vector<Entry> Children(const Entry& folder, bool folders) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder.host, ec)) {
    const fs::file_type type = e.symlink_status(ec).type();
    if (IsTemporary(e.path()) || type == fs::file_type::symlink ||
        (type == fs::file_type::directory) != folders)
      continue;
    entries.push_back({Join(folder.path, FromUtf8(e.path().filename().string())), e.path()});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return CompareNoCase(a.path, b.path) < 0; });
  return entries;
}

// Walks the folders of `path` up to its last name; `last` is that name.
HRESULT Walk(const Entry& base, const std::wstring& path, Entry& parent, std::wstring& last) {
  std::vector<std::wstring> names = Split(path);
  parent = !path.empty() && path[0] == L'\\' ? Root() : base;
  if (names.empty()) return kBadName;
  // All names are checked before the first lookup, so a bad last name answers kBadName even when a
  // folder before it is missing.
  for (const std::wstring& name : names)
    if (!IsValidName(name)) return kBadName;
  last = names.back();
  names.pop_back();
  for (const std::wstring& name : names) {
    Entry next;
    if (!Child(parent, name, next) || !IsFolder(next.host)) return kPathNotFound;
    parent = next;
  }
  return S_OK;
}

HRESULT Find(const Entry& base, const std::wstring& path, bool folder, Entry& found) {
  // A path without names stands for a folder: "\" is the root and "" is the base. For a task it
  // goes on to Walk, which answers kBadName.
  if (folder && Split(path).empty()) {
    found = !path.empty() && path[0] == L'\\' ? Root() : base;
    return S_OK;
  }
  Entry parent;
  std::wstring name;
  if (const HRESULT hr = Walk(base, path, parent, name); FAILED(hr)) return hr;
  // An entry of the wrong kind answers the same as a missing one. `found` may already be filled by
  // then, so it counts only on success.
  if (!Child(parent, name, found) || IsLink(found.host) || IsFolder(found.host) != folder) return kNotFound;
  return S_OK;
}

}  // namespace

// Creates the directory on demand, so a machine that never had a task starts with an empty
// library.
Entry Root() {
  Entry root{L"\\", Machine::Current().HostPath(L"C:\\Windows\\System32\\Tasks")};
  std::error_code ec;
  fs::create_directories(root.host, ec);
  return root;
}

HRESULT FindFolder(const Entry& base, const std::wstring& path, Entry& found) {
  return Find(base, path, true, found);
}

HRESULT FindTask(const Entry& base, const std::wstring& path, Entry& found) {
  return Find(base, path, false, found);
}

std::vector<Entry> Subfolders(const Entry& folder) {
  return Children(folder, true);
}

std::vector<Entry> Tasks(const Entry& folder) {
  return Children(folder, false);
}

HRESULT CreateFolder(const Entry& base, const std::wstring& path, Entry& created) {
  std::vector<std::wstring> names = Split(path);
  if (names.empty()) return kBadName;
  Entry folder = !path.empty() && path[0] == L'\\' ? Root() : base;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsValidName(names[i])) return kBadName;
    Entry next;
    if (Child(folder, names[i], next)) {
      // An existing name is an error only at the end of the path or when it is no folder. With
      // "Maker\Product" and Maker present, the first round descends and the second creates
      // Product.
      if (i + 1 == names.size() || !IsFolder(next.host)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    } else {
      next = {Join(folder.path, names[i]), folder.host / ToUtf8(names[i])};
      std::error_code ec;
      // create_directory also returns false, without an error, when the directory is already
      // there; only a set `ec` is a failure.
      if (!fs::create_directory(next.host, ec) && ec) return E_ACCESSDENIED;
    }
    folder = next;
  }
  created = folder;
  return S_OK;
}

HRESULT DeleteFolder(const Entry& base, const std::wstring& path) {
  Entry folder;
  if (Split(path).empty()) return E_INVALIDARG;  // the root stays
  if (const HRESULT hr = FindFolder(base, path, folder); FAILED(hr)) return hr;
  std::error_code ec;
  // Links and temporary files count as content here, although the listings leave them out.
  if (!fs::is_empty(folder.host, ec)) return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
  if (!fs::remove(folder.host, ec)) return E_ACCESSDENIED;
  return S_OK;
}

// Creates nothing on the host. An existing task answers S_OK with its stored name and file, so
// that a write replaces it instead of adding a second spelling.
HRESULT NewTaskEntry(const Entry& base, const std::wstring& path, Entry& task) {
  Entry parent;
  std::wstring name;
  if (const HRESULT hr = Walk(base, path, parent, name); FAILED(hr)) return hr;
  if (Child(parent, name, task)) {
    if (IsLink(task.host)) return E_ACCESSDENIED;
    return IsFolder(task.host) ? HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) : S_OK;
  }
  task = {Join(parent.path, name), parent.host / ToUtf8(name)};
  return S_OK;
}

HRESULT WriteTask(const Entry& task, const std::string& bytes) {
  try {
    hostfile::WriteAtomic(task.host, bytes);
    return S_OK;
  } catch (const fs::filesystem_error&) {
    return E_ACCESSDENIED;
  }
}

HRESULT DeleteTask(const Entry& base, const std::wstring& path) {
  Entry task;
  if (const HRESULT hr = FindTask(base, path, task); FAILED(hr)) return hr;
  std::error_code ec;
  // remove deletes the entry itself and returns false without an error if it has vanished since
  // the lookup, which also ends in E_ACCESSDENIED.
  if (!fs::remove(task.host, ec)) return E_ACCESSDENIED;
  return S_OK;
}

}  // namespace winsim::taskschd

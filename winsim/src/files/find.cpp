// Folder searches: FindFirstFileW, FindNextFileW, FindClose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/path_at.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

// Searches a folder by wildcard and hands out the matches one at a time. The opening call splits
// the path into folder and pattern, then lists, filters and sorts the folder under the machine
// lock, storing finished records in this object. Later calls just step through that stored list,
// so changes made to the folder after the opening call do not show. The object sits in the handle
// table until the search is closed.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATAW> entries) : entries_(std::move(entries)) {}
  bool Next(WIN32_FIND_DATAW& data) {
    if (next_ >= entries_.size()) return false;
    data = entries_[next_++];
    return true;
  }

 private:
  std::vector<WIN32_FIND_DATAW> entries_;
  size_t next_ = 0;
};

// Case-insensitive match of a name against a pattern of "*" and "?".
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  // Greedy match with one point of return. For "a*bc" and "abbc", the star first takes nothing,
  // "b" matches, "c" fails on the second "b", so the star takes one character and "bc" then
  // matches the rest.
  const std::wstring p = ToUpper(pattern);
  const std::wstring n = ToUpper(name);
  size_t pi = 0, ni = 0, star = std::wstring::npos, resume = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == L'?' || p[pi] == n[ni])) {
      ++pi, ++ni;
    } else if (pi < p.size() && p[pi] == L'*') {
      star = pi++;
      resume = ni;
    } else if (star != std::wstring::npos) {
      // A later star overwrites this point of return, which is enough: an earlier star need not be
      // tried again once the text between the two has matched.
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  return pi == p.size();
}

WIN32_FIND_DATAW DataOf(const std::wstring& name, const EntryInfo& info) {
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = info.attributes;
  data.ftCreationTime = info.creation;
  data.ftLastAccessTime = info.lastAccess;
  data.ftLastWriteTime = info.lastWrite;
  // The 64-bit size is split in two: 5368709120 bytes give high 1 and low 1073741824.
  data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFF);
  data.dwReserved0 = info.reparseTag;
  // A longer name is cut to MAX_PATH - 1 characters; the zeroed struct supplies the terminator.
  name.substr(0, MAX_PATH - 1).copy(data.cFileName, MAX_PATH - 1);
  return data;
}

}  // namespace
}  // namespace winsim::files::detail

using namespace winsim::files::detail;

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring text(fileName);
  const size_t separator = text.find_last_of(L"\\/");
  std::wstring pattern = separator == std::wstring::npos ? text : text.substr(separator + 1);
  // The separator stays with the folder, so "C:\*" searches the root "C:\" and not "C:", the
  // drive's current folder.
  const std::wstring folder =
      separator == std::wstring::npos ? std::wstring(L".") : text.substr(0, separator + 1);
  // A path ending in a separator names no entry to look for.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // On Windows "*.*" also finds names without a period, which Matches alone would reject.
  if (pattern == L"*.*") pattern = L"*";
  const auto host = Resolve(folder);
  if (!host) return INVALID_HANDLE_VALUE;

  std::vector<WIN32_FIND_DATAW> entries;
  {
    MachineLock lock;
    const winsim::hostfile::Descriptor dir =
        winsim::hostfile::OpenFolderAt(AT_FDCWD, host->native(), O_RDONLY);
    if (!dir.ok()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    const MetadataTable metadata;
    const std::string key = MetadataKey(*host);
    const auto metaOf = [&metadata](const std::string& entryKey) {
      const Metadata* meta = metadata.Find(entryKey);
      return meta ? *meta : Metadata{};
    };
    const std::wstring fullFolder = FullPath(folder);
    // A drive root such as "C:\" has three characters and lists no "." or "..".
    const bool driveRoot = fullFolder.size() <= 3;
    if (!driveRoot) {
      if (Matches(pattern, L".")) {
        if (const auto info = InfoAt(dir.get(), ".", metaOf(key))) entries.push_back(DataOf(L".", *info));
      }
      if (Matches(pattern, L"..")) {
        if (const auto info = InfoAt(dir.get(), "..", metaOf(MetadataKey(host->parent_path()))))
          entries.push_back(DataOf(L"..", *info));
      }
    }
    std::vector<std::pair<std::wstring, std::string>> names;
    {
      // The stream takes over and closes its descriptor, so it gets a duplicate; `dir` must stay
      // open for the InfoAt calls below.
      winsim::hostfile::Descriptor listing(::dup(dir.get()));
      DIR* stream = listing.ok() ? ::fdopendir(listing.get()) : nullptr;
      if (stream) {
        listing.release();
        while (const dirent* entry = ::readdir(stream)) {
          const std::string_view name = entry->d_name;
          if (name == "." || name == "..") continue;
          std::wstring wide = winsim::FromUtf8(name);
          if (Matches(pattern, wide)) names.emplace_back(std::move(wide), std::string(name));
        }
        ::closedir(stream);
      }
    }
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
      const int order = winsim::CompareNoCase(a.first, b.first);
      // The host can hold names differing only in case; the exact comparison gives them a fixed
      // order.
      return order != 0 ? order < 0 : a.first < b.first;
    });
    for (const auto& [name, hostName] : names)
      if (const auto info = InfoAt(dir.get(), hostName.c_str(), metaOf(ChildKey(key, hostName))))
        entries.push_back(DataOf(name, *info));
  }
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<FindObject>(std::move(entries));
  object->Next(*findData);
  SetLastError(ERROR_SUCCESS);
  return winsim::handles::Insert(std::move(object));
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
  const auto find = winsim::handles::Get<FindObject>(findFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!findData) return Fail(ERROR_INVALID_PARAMETER);
  if (!find->Next(*findData)) return Fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  // Checked first so that a handle of another kind is refused rather than closed.
  if (!winsim::handles::Get<FindObject>(findFile)) return Fail(ERROR_INVALID_HANDLE);
  return winsim::handles::Close(findFile) ? TRUE : FALSE;
}

// The machine's record of a file's security: owner, group, protected flag and
// the entries of its DACL.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::security {

struct Entry {
  BYTE type = 0;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  std::wstring sid;  // "S-1-..."
};

struct FileSecurity {
  std::wstring owner;
  std::wstring group;
  bool isProtected = false;
  std::vector<Entry> entries;
};

// The entries every file inherits from the machine's folders (flagged INHERITED_ACE).
std::vector<Entry> InheritedEntries(const std::wstring& windowsPath);

// The stored record of an existing object (`hostPath` after links are
// followed), or its defaults when the machine has none for this very file.
FileSecurity Load(const std::filesystem::path& hostPath);
// The record of the entry an open descriptor holds (`held` is its
// /proc/self/fd path), found under the name the entry has now: a record kept
// for another file at that name does not count.
FileSecurity LoadHeld(const std::filesystem::path& held);
// Stores the record (written atomically; the caller holds the store lock).
void Save(const std::filesystem::path& hostPath, const FileSecurity& security);
// The same for the entry an open descriptor holds, under the name it has now.
void SaveHeld(const std::filesystem::path& held, const FileSecurity& security);

// Serialises read-change-write of records between the machine's processes.
class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace winsim::security

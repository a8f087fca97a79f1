// A file's owner and access list, read through the handle of a file that a
// write replaces and put on the new file through its own handle: a user's
// file that an elevated run rewrites stays the user's, with the list the
// user gave it.
#pragma once

#include <optional>
#include <vector>

#include <winsim/types.h>

class OwnerAndList {
 public:
  // Those of the file or link the handle (opened with READ_CONTROL) holds;
  // nothing, with the last error set, when they cannot be read (a file
  // without a list gives ERROR_INVALID_ACL).
  static std::optional<OwnerAndList> Of(HANDLE file);
  // Puts them on the file the handle (opened with WRITE_DAC and WRITE_OWNER)
  // holds: the same owner, the list protected or inheriting as it was, with
  // the same entries of its own; the Windows error.
  DWORD ApplyTo(HANDLE file) const;

 private:
  OwnerAndList() = default;

  std::vector<BYTE> owner_;
  std::vector<DWORD> list_;  // an ACL of the entries that were not inherited
  bool protected_ = false;
};

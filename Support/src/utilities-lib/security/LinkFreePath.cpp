/*
 * Climbs from the normalized path to its parents and stops at the first link found, at the drive
 * root or at the common application data folder.
 */
#include "security/LinkFreePath.h"

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/winpath.h>

bool PassesThroughLink(const std::wstring& path) {
  wchar_t common[MAX_PATH] = {};
  const bool inCommon =
      SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)) &&
      winsim::winpath::IsWithin(path, common);
  for (std::wstring current = winsim::winpath::Normalize(path);;) {
    const std::wstring parent = winsim::winpath::Parent(current);
    // The stop is tested before the attributes, so the common folder and the drive root are
    // themselves not examined.
    if (parent.empty() || parent == current || (inCommon && winsim::winpath::Equal(current, common)))
      return false;
    const DWORD attributes = GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    current = parent;
  }
}

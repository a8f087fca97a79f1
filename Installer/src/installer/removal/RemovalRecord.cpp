/*
 * Keeps one registry key per edition while its removal runs, so that an interrupted removal can be
 * recognised and resumed. RecordRemovalStarted writes the key with the install locations,
 * IsRemovalUnfinished tests only that the key exists, and RecordRemovalFinished deletes it.
 * Registry exceptions are swallowed in these three, so a failed write merely means that there is
 * nothing to resume from.
 */
#include "removal/RemovalRecord.h"

#include <winsim/errors.h>
#include <winsim/registry.h>

#include "errors/Exception.h"
#include "registry/Registry.h"
#include "removal/FolderCleanup.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

constexpr wchar_t kRecords[] = L"Software\\Quorvel 20\\Earlier Editions";
// The install locations kept: the 32-bit and the 64-bit main module's.
constexpr int kMaxLocations = 2;

// The edition must have at least one module, since the first one's upgrade code names the key.
std::wstring RecordKey(const EditionData& edition) {
  return kRecords + std::wstring(L"\\") + edition.modules.front().upgradeCode;
}

std::wstring LocationName(int index) {
  return L"Location" + std::to_wstring(index);
}

// A string value of less than MAX_PATH characters; empty otherwise.
std::wstring ReadPath(const std::wstring& keyPath, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  DWORD type = 0;
  wchar_t buffer[MAX_PATH + 1] = {};
  // One character less than the buffer holds, so the last element stays zero and the text is
  // terminated even if the stored value is not.
  DWORD size = MAX_PATH * sizeof(wchar_t);
  const LSTATUS status =
      RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  // The size counts a stored null as well; going through c_str() cuts the text at the first one.
  return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

}  // namespace

void RecordRemovalStarted(const EditionData& edition, const std::vector<std::wstring>& installLocations) {
  try {
    const std::wstring key = RecordKey(edition);
    // Written before the locations, so that the key exists even for an edition without any.
    Registry::SaveString(HKEY_LOCAL_MACHINE, key, L"Started", L"1");
    for (int index = 0; index < kMaxLocations && index < static_cast<int>(installLocations.size()); ++index)
      Registry::SaveString(HKEY_LOCAL_MACHINE, key, LocationName(index), installLocations[index]);
  } catch (const WinCommon::Exception&) {
  }
}

bool IsRemovalUnfinished(const EditionData& edition) {
  try {
    return Registry::KeyExists(HKEY_LOCAL_MACHINE, RecordKey(edition));
  } catch (const WinCommon::Exception&) {
    return false;
  }
}

std::vector<std::wstring> RecordedInstallLocations(const EditionData& edition) {
  std::vector<std::wstring> locations;
  for (int index = 0; index < kMaxLocations; ++index) {
    // A missing value is read as an empty path and goes through the same check; only non-empty
    // results are kept.
    const std::wstring location =
        EditionInstallLocation(edition, ReadPath(RecordKey(edition), LocationName(index)));
    if (!location.empty()) locations.push_back(location);
  }
  return locations;
}

void RecordRemovalFinished(const EditionData& edition) {
  try {
    Registry::DeleteSection(HKEY_LOCAL_MACHINE, RecordKey(edition));
  } catch (const WinCommon::Exception&) {
  }
  // The last record takes the records' key along; another keeps it.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRecords);
}

}  // namespace RemovalTool

// A module package opened for reading: its ProductVersion and UpgradeCode,
// its features' names and the platform its summary names. Every query keeps the result of its last Windows
// Installer call; none throws.
#pragma once

#include <set>
#include <string>

#include <winsim/msi.h>

namespace TrelisInstaller {

class MsiDatabase {
 public:
  MsiDatabase() = default;
  ~MsiDatabase();
  MsiDatabase(const MsiDatabase&) = delete;
  MsiDatabase& operator=(const MsiDatabase&) = delete;

  bool Open(const std::wstring& path);
  bool Close();
  // The Property table's ProductVersion (UTF-8) and UpgradeCode (upper case).
  // False, `out` unchanged, without an open database (last error 6) or when
  // the package has no such row or a step fails.
  bool GetProductVersion(std::string& out);
  bool GetUpgradeCode(std::wstring& out);
  // The Property table's ProductCode as it stands.
  bool GetProductCode(std::wstring& out);
  // True when the Upgrade table has a row for the upgrade code (any letter case).
  bool HasUpgradeOf(const std::wstring& upgradeCode);
  // The names of the Feature table's rows; false, `out` unchanged, when a step fails.
  bool GetFeatureNames(std::set<std::wstring>& out);
  // The platform of the summary's Template, the text before its ";" ("x64",
  // "Intel", ...); false, `out` unchanged, when the summary has no Template.
  bool GetPlatform(std::wstring& out);

  UINT GetLastError() const { return lastError_; }

 private:
  // The first row of `query` bound to `parameter`, field 2 as text.
  bool ReadField(const wchar_t* query, const std::wstring& parameter, std::wstring& out);

  MSIHANDLE handle_ = 0;
  UINT lastError_ = 0;
};

}  // namespace TrelisInstaller

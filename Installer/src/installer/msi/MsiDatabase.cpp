#include "msi/MsiDatabase.h"

#include <cwctype>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/text.h>

namespace TrelisInstaller {
namespace {

// Closes a Windows Installer handle when it goes out of scope.
class HandleGuard {
 public:
  explicit HandleGuard(MSIHANDLE handle = 0) : handle_(handle) {}
  ~HandleGuard() {
    if (handle_) MsiCloseHandle(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  MSIHANDLE* Out() { return &handle_; }
  MSIHANDLE Get() const { return handle_; }

 private:
  MSIHANDLE handle_;
};

// Reads a string field of a record into `out` through `buffer`, which grows when the field does not fit.
UINT ReadString(MSIHANDLE record, UINT field, std::vector<wchar_t>& buffer, std::wstring& out) {
  DWORD chars = static_cast<DWORD>(buffer.size());
  UINT result = MsiRecordGetStringW(record, field, buffer.data(), &chars);
  if (result == ERROR_MORE_DATA) {
    buffer.assign(chars + 1, L'\0');
    chars = static_cast<DWORD>(buffer.size());
    result = MsiRecordGetStringW(record, field, buffer.data(), &chars);
  }
  if (result == ERROR_SUCCESS) out.assign(buffer.data(), chars);
  return result;
}

}  // namespace

MsiDatabase::~MsiDatabase() {
  if (handle_) MsiCloseHandle(handle_);
}

bool MsiDatabase::Open(const std::wstring& path) {
  if (handle_) Close();
  lastError_ = MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &handle_);
  if (lastError_ != ERROR_SUCCESS) handle_ = 0;
  return lastError_ == ERROR_SUCCESS;
}

bool MsiDatabase::Close() {
  lastError_ = MsiCloseHandle(handle_);
  if (lastError_ != ERROR_SUCCESS) return false;
  handle_ = 0;
  return true;
}

bool MsiDatabase::ReadField(const wchar_t* query, const std::wstring& parameter, std::wstring& out) {
  if (!handle_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  HandleGuard view;
  if ((lastError_ = MsiDatabaseOpenViewW(handle_, query, view.Out())) != ERROR_SUCCESS) return false;
  // The value is bound, never written into the query's text.
  const HandleGuard parameters(MsiCreateRecord(1));
  if ((lastError_ = MsiRecordSetStringW(parameters.Get(), 1, parameter.c_str())) != ERROR_SUCCESS)
    return false;
  if ((lastError_ = MsiViewExecute(view.Get(), parameters.Get())) != ERROR_SUCCESS) return false;
  HandleGuard record;
  lastError_ = MsiViewFetch(view.Get(), record.Out());
  if (lastError_ == ERROR_SUCCESS) {
    std::vector<wchar_t> buffer(256, L'\0');
    lastError_ = ReadString(record.Get(), 2, buffer, out);
  }
  MsiViewClose(view.Get());
  return lastError_ == ERROR_SUCCESS;
}

bool MsiDatabase::GetProductVersion(std::string& out) {
  std::wstring value;
  if (!ReadField(L"SELECT * FROM Property WHERE Property = ?", L"ProductVersion", value)) return false;
  out = winsim::ToUtf8(value);
  return true;
}

bool MsiDatabase::GetUpgradeCode(std::wstring& out) {
  std::wstring value;
  if (!ReadField(L"SELECT * FROM Property WHERE Property = ?", L"UpgradeCode", value)) return false;
  for (wchar_t& c : value) c = static_cast<wchar_t>(std::towupper(c));
  out = value;
  return true;
}

bool MsiDatabase::GetProductCode(std::wstring& out) {
  return ReadField(L"SELECT * FROM Property WHERE Property = ?", L"ProductCode", out);
}

bool MsiDatabase::HasUpgradeOf(const std::wstring& upgradeCode) {
  std::wstring upper = upgradeCode, lower = upgradeCode;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  std::wstring versionMin;
  return ReadField(L"SELECT * FROM Upgrade WHERE UpgradeCode = ?", upper, versionMin) ||
         ReadField(L"SELECT * FROM Upgrade WHERE UpgradeCode = ?", lower, versionMin);
}

bool MsiDatabase::GetFeatureNames(std::set<std::wstring>& out) {
  if (!handle_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  HandleGuard view;
  if ((lastError_ = MsiDatabaseOpenViewW(handle_, L"SELECT * FROM Feature", view.Out())) != ERROR_SUCCESS)
    return false;
  if ((lastError_ = MsiViewExecute(view.Get(), 0)) != ERROR_SUCCESS) return false;
  std::set<std::wstring> names;
  std::vector<wchar_t> buffer(256, L'\0');
  for (;;) {
    HandleGuard record;
    if ((lastError_ = MsiViewFetch(view.Get(), record.Out())) != ERROR_SUCCESS) break;
    std::wstring name;
    if ((lastError_ = ReadString(record.Get(), 1, buffer, name)) != ERROR_SUCCESS) break;
    names.insert(std::move(name));
  }
  MsiViewClose(view.Get());
  // The fetch answers ERROR_NO_MORE_ITEMS after the last row.
  if (lastError_ != ERROR_NO_MORE_ITEMS) return false;
  lastError_ = ERROR_SUCCESS;
  out = std::move(names);
  return true;
}

bool MsiDatabase::GetPlatform(std::wstring& out) {
  if (!handle_) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  HandleGuard summary;
  if ((lastError_ = MsiGetSummaryInformationW(handle_, nullptr, 0, summary.Out())) != ERROR_SUCCESS)
    return false;
  // A Template is "platform;languages": short, and a longer one is no package's.
  std::wstring text(64, L'\0');
  DWORD chars = static_cast<DWORD>(text.size());
  UINT type = 0;
  if ((lastError_ = MsiSummaryInfoGetPropertyW(summary.Get(), PID_TEMPLATE, &type, nullptr, nullptr,
                                               text.data(), &chars)) != ERROR_SUCCESS)
    return false;
  if (type != VT_LPSTR) {
    lastError_ = ERROR_UNKNOWN_PROPERTY;
    return false;
  }
  text.resize(chars);
  out = text.substr(0, text.find(L';'));
  return true;
}

}  // namespace TrelisInstaller

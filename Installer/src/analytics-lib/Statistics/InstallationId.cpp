#include "Statistics/InstallationId.h"

#include <mutex>
#include <stdexcept>

#include <winsim/text.h>
#include <winsim/winpath.h>

#include "config/SettingsFile.h"
#include "folders/ProductFolders.h"
#include "guid/GuidUtil.h"
#include "log/Log.h"

namespace AnalyticsLib {
namespace {

// A member of an object; null when the value is null or has no such member.
const Json& Member(const Json& value, const char* name) {
  static const Json null;
  if (value.is_null()) return null;
  if (!value.is_object())
    throw std::runtime_error(std::string("the parent of ") + name + " is not an object");
  const auto found = value.find(name);
  return found == value.end() ? null : *found;
}

}  // namespace

std::wstring _ReadInstallationId(const std::wstring& path) {
  const std::optional<Json> document = TrelisInstaller::ReadAppConfigFile(path);
  if (!document) return {};
  const Json& writable = Member(Member(*document, "applicationSettings"), "mutable");
  if (!writable.is_object() || !writable.contains("installationID")) return {};
  const std::wstring id = winsim::FromUtf8(writable["installationID"].get<std::string>());
  if (!id.empty() && !GuidUtil::IsGuidText(id)) throw std::runtime_error("installationID is not a GUID");
  return id;
}

std::wstring GetCommonFilesDir() {
  const std::wstring folder = TrelisInstaller::GetCommonFilesDir();
  try {
    TrelisInstaller::CreateFolderTree(folder);
  } catch (const std::exception& e) {
    LOG_ANAL(Error) << "Cannot create: " << e.what();
  }
  return folder;
}

std::wstring GetOrGenarateInstallationID() {
  static std::mutex mutex;
  static std::wstring cached;
  std::lock_guard lock(mutex);
  if (!cached.empty()) return cached;
  try {
    cached = _ReadInstallationId(winsim::winpath::Join(GetCommonFilesDir(), L"app-config.json"));
  } catch (const std::exception& e) {
    LOG_ANAL(Warning) << "Failed to GetOrGenarateInstallationID: " << e.what()
                      << ". Reset installationID! Bug!";
    cached.clear();
  } catch (...) {
    LOG_ANAL(Warning) << "Failed to GetOrGenarateInstallationID! Reset installationID! Bug!";
    cached.clear();
  }
  if (cached.empty()) {
    LOG_ANAL(Debug) << "Generate new installationID ...";
    cached = GuidUtil::GenerateGuid(true);
    LOG_ANAL(Debug) << L"installationID = " << Log::Excerpt(cached);
  }
  return cached;
}

Installation::Installation(const std::wstring& installationId, const std::wstring& productCode,
                           const std::wstring& productTitle)
    : NodeBase("installation"), installationId_(installationId) {
  value_["productCode"] = winsim::ToUtf8(productCode);
  value_["productTitle"] = winsim::ToUtf8(productTitle);
  value_["UID"] = winsim::ToUtf8(installationId_);
}

}  // namespace AnalyticsLib

// The user's app_options.json, shared with the product's application: the
// installer reads its "Proxy" record, and changes only the members it owns,
// on the file as it is at that moment, written whole and atomically.
//
// The proxy password is kept protected for the user in "protected pass";
// "pass" stays a string member, always written empty. A password found in
// clear in "pass" (written by an earlier installer or another program) is
// taken and stored protected at once.
#include <nlohmann/json.hpp>

#include <winsim/environment.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "config/JsonText.h"
#include "config/SettingsFile.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "fs/FSUtilBase.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "options/ProxySecret.h"
#include "os/EnvironmentHolder.h"
#include "os/ProcessToken.h"

namespace TrelisInstaller::Options {
namespace {

using nlohmann::json;

// app_options.json: a few settings of the user's own.
constexpr std::uint64_t kMaxAppSettingsSize = 1u << 20;

constexpr char kProxy[] = "Proxy";
constexpr char kUseProxy[] = "Use Proxy Server";
constexpr char kRequiresAuthentication[] = "Proxy Server Requires Authentification";
constexpr char kPass[] = "pass";
constexpr char kProtectedPass[] = "protected pass";

enum class FileState { Missing, Loaded, Broken };

struct AppSettingsFile {
  FileState state = FileState::Missing;
  json document;  // null unless loaded
};

// The file as it is now; a file that cannot be read or parsed is Broken (logged).
AppSettingsFile ReadAppSettings(const std::wstring& path) {
  AppSettingsFile file;
  if (!PathFileExistsW(path.c_str())) return file;
  try {
    const auto text = ReadWholeFile(path, kMaxAppSettingsSize);
    if (!text) throw std::runtime_error("cannot read " + winsim::ToUtf8(path));
    file.document = ParseJson(*text);
    file.state = FileState::Loaded;
  } catch (const json::exception& e) {
    LOG_INST(Error) << path << L" is not JSON: " << winsim::FromUtf8(e.what());
    file.state = FileState::Broken;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    file.state = FileState::Broken;
  }
  return file;
}

// Writes the whole document (four-space indent, UTF-8, no final line break).
// The file keeps the owner and list it has (an elevated run rewrites the
// user's own file, which stays the user's); a new file is readable by its
// owner alone. Throws when the document holds text that is not UTF-8 or the
// file cannot be written; the old file is then unchanged.
void WriteAppSettings(const std::wstring& path, const json& document) {
  const std::string text = document.dump(4, ' ', false, json::error_handler_t::strict);
  if (text.empty()) return;
  CreateFolderTree(winsim::winpath::Parent(path));
  FSUtilBase::WriteFileAtomic(path, text, FSUtilBase::FileAccess::AsReplacedElseOwnerOnly);
}

}  // namespace

std::wstring GetAppSettingsPath(const CommandLine& commandLine) {
  std::wstring folder = FSUtilBase::GetSpecialFolderPath(CSIDL_APPDATA);
  if (commandLine.HasParam(L"-embedding") || commandLine.HasParam(L"/update")) {
    // Started by COM or by the update: the process environment may not be the user's own.
    HANDLE token = WinCommon::OpenCurrentProcessToken();
    try {
      const WinCommon::EnvironmentHolder environment(token);
      for (const wchar_t* entry = environment.Get(); entry && *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        if (text.starts_with(L"APPDATA=")) {
          folder = text.substr(8);
          break;
        }
      }
    } catch (...) {
      // The user's folder found above stays.
    }
    WinCommon::CloseTokenHandle(token);
  }
  return winsim::winpath::Join(
      winsim::winpath::Join(winsim::winpath::Join(folder, L"Quorvel 20"), L"settings"), L"app_options.json");
}

void OptionsImpl::LoadProxy() {
  auto record = std::make_shared<ProxyInfo>(*GetProxyInfo());
  bool inClear = false;
  try {
    const json document = ReadAppSettings(GetAppSettingsPath(commandLine_)).document;
    if (!document.is_null() && !document.is_object())
      throw std::runtime_error("app_options.json is not an object");
    const json proxy = document.is_object() && document.contains(kProxy) ? document.at(kProxy) : json();
    const bool isObject = proxy.is_object();
    if (isObject && proxy.contains(kUseProxy)) record->useProxy = proxy.at(kUseProxy).get<bool>();
    if (isObject && proxy.contains(kRequiresAuthentication))
      record->requiresAuthentication = proxy.at(kRequiresAuthentication).get<bool>();
    for (auto [name, field] :
         {std::pair{"ip", &record->ip}, std::pair{"port", &record->port}, std::pair{"user", &record->user}}) {
      if (isObject && proxy.contains(name))
        *field = proxy.at(name).get<std::string>();
      else
        field->clear();
    }
    record->pass = isObject && proxy.contains(kPass) ? proxy.at(kPass).get<std::string>() : std::string();
    inClear = !record->pass.empty();
    if (!inClear && isObject && proxy.contains(kProtectedPass)) {
      const auto password = UnprotectProxyPassword(proxy.at(kProtectedPass).get<std::string>());
      if (!password) {
        LOG_INST(Warning) << "The stored proxy password does not open for this user; it is left out";
      }
      record->pass = password.value_or(std::string());
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
  const std::string password = record->pass;
  SetProxyInfo(std::move(record));
  if (inClear) ProtectStoredPassword(password);
}

void OptionsImpl::ProtectStoredPassword(const std::string& password) {
  const std::wstring path = GetAppSettingsPath(commandLine_);
  try {
    AppSettingsFile file = ReadAppSettings(path);
    if (file.state != FileState::Loaded || !file.document.is_object()) return;
    const auto proxy = file.document.find(kProxy);
    if (proxy == file.document.end() || !proxy->is_object()) return;
    const auto pass = proxy->find(kPass);
    if (pass == proxy->end() || !pass->is_string() || pass->get<std::string>() != password) return;
    (*proxy)[kProtectedPass] = ProtectProxyPassword(password);
    *pass = "";
    WriteAppSettings(path, file.document);
    LOG_INST(Info) << L"The proxy password in " << path << L" is now stored protected";
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

void OptionsImpl::SaveProxy() {
  const std::wstring path = GetAppSettingsPath(commandLine_);
  try {
    AppSettingsFile file = ReadAppSettings(path);
    if (file.state == FileState::Broken) {
      LOG_INST(Error) << L"The proxy settings are not saved: " << path << L" cannot be read as JSON";
      return;
    }
    const std::shared_ptr<const ProxyInfo> record = GetProxyInfo();
    json proxy = file.document[kProxy];
    proxy[kUseProxy] = record->useProxy;
    proxy[kRequiresAuthentication] = record->requiresAuthentication;
    proxy["ip"] = record->ip;
    proxy["port"] = record->port;
    proxy["user"] = record->user;
    proxy[kPass] = "";
    if (record->pass.empty())
      proxy.erase(kProtectedPass);
    else
      proxy[kProtectedPass] = ProtectProxyPassword(record->pass);
    file.document[kProxy] = std::move(proxy);
    WriteAppSettings(path, file.document);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

void OptionsImpl::ClearPreviousAppVersion() {
  const std::wstring path = GetAppSettingsPath(commandLine_);
  try {
    AppSettingsFile file = ReadAppSettings(path);
    if (file.state != FileState::Loaded || !file.document.is_object()) return;
    const auto general = file.document.find("General");
    if (general == file.document.end() || !general->is_object() ||
        general->erase("Application previous version") == 0)
      return;
    WriteAppSettings(path, file.document);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

}  // namespace TrelisInstaller::Options

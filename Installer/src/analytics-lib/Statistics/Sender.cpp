#include "Statistics/Sender.h"

#include <algorithm>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "Statistics/BackupFile.h"
#include "Statistics/BackupLock.h"
#include "Statistics/MachineGuid.h"
#include "config/JsonText.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "fs/FolderHandle.h"
#include "http/Errors.h"
#include "log/Log.h"
#include "registry/RegistryWrapper.h"
#include "requests/SetupLog.h"
#include "version/InstallationRegistryKey.h"

namespace AnalyticsLib {
namespace {

bool IsDetailedMode() {
  const auto logger = Log::GetLogger();
  return logger && logger->GetLevel() <= Log::Level::Debug;
}

// Takes the delivered documents out of the backup file, one stored document
// for each delivered one that reads back equal to it (text that was no UTF-8
// was replaced in the file), under the backup lock: what other runs put there
// meanwhile stays.
void RemoveDelivered(const Json& content, const std::wstring& backup) {
  BackupLock backupLock;
  Json documents = Json::array();
  try {
    LoadBackupFile(documents, backup);
  } catch (const std::exception& e) {
    LOG_ANAL(Error) << e.what();
  }
  const Json delivered = TrelisInstaller::ParseOrderedJson(Serialize(content, false));
  for (const Json& document : delivered.is_array() ? delivered : Json::array({delivered})) {
    const auto stored = std::find(documents.begin(), documents.end(), document);
    if (stored != documents.end()) documents.erase(stored);
  }
  LOG_ANAL(Debug) << L"Delivered, remove them from the backup " << backup;
  StoreBackup(documents, backup);
}

}  // namespace

Json NewestDocuments(const Json& content) {
  if (!content.is_array() || content.size() <= kMaxKeptDocuments) return content;
  const size_t dropped = content.size() - kMaxKeptDocuments;
  LOG_ANAL(Warning) << "Backup keeps the newest " << kMaxKeptDocuments << " documents, " << dropped
                    << " older dropped";
  return Json(content.begin() + static_cast<std::ptrdiff_t>(dropped), content.end());
}

std::string Serialize(const Json& content, bool indented) {
  return indented ? content.dump(1, '\t', false, Json::error_handler_t::replace)
                  : content.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool SendPackage(const std::wstring& folder, const Json& content,
                 const std::shared_ptr<http::Settings>& settings) {
  const bool detailed = IsDetailedMode();
  bool sent = false;
  if (!IsEmptyContent(content)) sent = SendJsonContent(Serialize(content, detailed), settings);

  if (!sent) {
    if (!IsEmptyContent(content)) {
      LOG_ANAL(Debug) << L"Failed to send, statistics stay in " << BackupFilePath(folder);
    }
    return false;
  }
  RemoveDelivered(content, BackupFilePath(folder));
  if (detailed) {
    const std::wstring copy = GetBackupFileName();
    if (!copy.empty()) {
      LOG_ANAL(Debug) << L"Backup statistics to " << copy;
      WriteJsonFile(content, copy);
    }
  }
  return true;
}

bool SendJsonContent(const std::string& text, const std::shared_ptr<http::Settings>& settings) {
  if (!IsSendingEnabled()) {
    LOG_ANAL(Warning) << "Sending of statistic is disabled";
    return false;
  }
  try {
    return Request_SetupLog(text, settings);
  } catch (const http::server_error& e) {
    LOG_ANAL(Error) << "Failed to send installation-log.json content."
                    << " ServerError:" << e.code << " Message: " << Log::Excerpt(e.message);
  } catch (const http::connection_error& e) {
    LOG_ANAL(Error) << "Failed to send installation-log.json content."
                    << " ConnectionError:" << e.code << " Message: " << Log::Excerpt(e.message);
  } catch (const std::exception& e) {
    LOG_ANAL(Error) << "Failed to send installation-log.json content. "
                    << " InternalError:" << Log::Excerpt(e.what());
  } catch (...) {
    LOG_ANAL(Error) << "Failed to send installation-log.json content"
                    << " UnknowError!";
  }
  return false;
}

bool IsSendingEnabled() {
  int value = 1;
  RegistryWrapper::LoadIntEx(GetStatisticsRegistryKey().c_str(), L"send", value,
                             IsRunningUnderWow64() ? WinCommon::Registry::CapacityKey::Key64
                                                   : WinCommon::Registry::CapacityKey::Key32);
  return value != 0;
}

std::wstring GetStatisticsRegistryKey() {
  static const std::wstring key = GetProductRegistryKey() + L"\\Statistics";
  return key;
}

std::wstring GetBackupFileName() {
  const auto logger = Log::GetLogger();
  if (!logger) return {};
  const std::wstring path = logger->GetCurrentFileName();
  const std::wstring name = winsim::winpath::FileName(path);
  const size_t dot = name.rfind(L'.');
  if (path.empty() || dot == std::wstring::npos) return {};
  return winsim::winpath::Join(winsim::winpath::Parent(path), name.substr(0, dot) + L"_stat.json");
}

void StoreBackup(const Json& documents, const std::wstring& backup) {
  if (IsEmptyContent(documents)) {
    // Every user may change the logs folder: the file goes through the
    // folder's handle, and a link on the way leaves it where it is.
    try {
      FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(backup))
          .DeleteEntry(winsim::winpath::FileName(backup));
    } catch (const FSUtilBase::FileLayerError& e) {
      if (e.error() != ERROR_FILE_NOT_FOUND && e.error() != ERROR_PATH_NOT_FOUND) {
        LOG_ANAL(Warning) << L"The emptied backup stays: " << winsim::FromUtf8(e.what());
      }
    }
    return;
  }
  WriteJsonFile(NewestDocuments(documents), backup);
}

void WriteJsonFile(const Json& content, const std::wstring& path) {
  const std::string text = Serialize(content, false);
  if (text.empty()) return;
  try {
    // Refuses a folder reached through a link; a link at the file's own name is replaced.
    TrelisInstaller::CreateFolderTree(winsim::winpath::Parent(path));
    FSUtilBase::WriteFileAtomic(path, text, FSUtilBase::FileAccess::SharedByEveryone);
  } catch (const std::exception& e) {
    LOG_ANAL(Error) << L"Failed to write " << path << L": " << winsim::FromUtf8(e.what());
  }
}

}  // namespace AnalyticsLib

// Delivery of the analytics content to the setup-log service, and the backup
// of what could not be delivered: installation-log.json in the working
// folder's "logs" folder, which the next run loads and sends again. At Trace
// and Debug level the delivered content is also kept beside the run's log.
#pragma once

#include <memory>
#include <string>

#include "Statistics/Json.h"

namespace http {
class Settings;
}

namespace AnalyticsLib {

// True when the service accepted the content (status 200). The content is
// posted as it is. The caller has written the content to the backup file
// before (the recorder does, under the backup lock), so a run that ends while
// the request runs leaves it for the next run, and a failed delivery leaves
// it there. A delivery takes the delivered documents out of the file, under
// the backup lock, leaving what other runs put there meanwhile. At Trace and
// Debug level the delivered content is also written beside the log.
bool SendPackage(const std::wstring& folder, const Json& content,
                 const std::shared_ptr<http::Settings>& settings);
// Posts the text unless sending is switched off; every failure is logged and gives false.
bool SendJsonContent(const std::string& text, const std::shared_ptr<http::Settings>& settings);
// HKLM "<product key>\Statistics" "send": 0 switches sending off.
bool IsSendingEnabled();
std::wstring GetStatisticsRegistryKey();
// "<log file name without its extension>_stat.json" beside the run's log file;
// empty without a logger or a log file name with a ".".
std::wstring GetBackupFileName();
// The newest kMaxKeptDocuments documents of an array, the older ones dropped
// (logged); any other content as it is.
Json NewestDocuments(const Json& content);
// The documents as the backup file, the newest kMaxKeptDocuments of them; no
// documents remove the file. The caller holds the backup lock.
void StoreBackup(const Json& documents, const std::wstring& backup);
// The content compact, written to a temporary file that replaces `path`
// (never written through a link); readable and writable by every user.
// Failures are logged.
void WriteJsonFile(const Json& content, const std::wstring& path);
// The content as UTF-8 text, invalid UTF-8 replaced: compact, or tab-indented.
std::string Serialize(const Json& content, bool indented);

}  // namespace AnalyticsLib

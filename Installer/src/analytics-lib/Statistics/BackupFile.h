// installation-log.json: the documents that earlier runs could not deliver,
// in the "logs" folder of the working folder. The file can be changed by
// every user, so it is read as untrusted: no link is followed, its size is
// limited, and of a damaged file only the complete documents are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Statistics/Json.h"

namespace AnalyticsLib {

// Documents beyond this number are dropped from the backup, oldest first.
constexpr size_t kMaxKeptDocuments = 50;
// Room for that many documents of a few tens of KiB each.
constexpr std::uint64_t kMaxBackupFileSize = kMaxKeptDocuments * (64u << 10);

// "<folder>\logs\installation-log.json".
std::wstring BackupFilePath(const std::wstring& folder);

// Loads the backup into `content` (unchanged when there is no file). A file
// that is not one complete array of documents leaves its complete documents in
// `content` (the newest kMaxKeptDocuments of them), is renamed
// "<path>.damaged" and the fault is thrown as std::runtime_error; so is a
// link (itself renamed, never read), a folder, a pipe or device, or a file
// too large to be read.
void LoadBackupFile(Json& content, const std::wstring& path);

// Takes out of the array `documents` each one that is not of the form the
// recorder writes, an object whose one member "setup" is an object: every user
// may rewrite the file, and only the installer's own documents are sent on.
// The number taken out.
std::size_t DropForeignDocuments(Json& documents);

}  // namespace AnalyticsLib

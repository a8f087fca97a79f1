#include "Statistics/BackupFile.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "config/JsonText.h"
#include "fs/FileHandle.h"
#include "fs/FolderHandle.h"
#include "fs/SmallFileReader.h"

namespace AnalyticsLib {
namespace {

struct Span {
  size_t begin;
  size_t end;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where each complete element of a top-level array lies, found in one pass
// over the text without building anything; nothing when the text does not
// open an array. An element counts as complete once its end is seen: the
// closing bracket or quote, or the comma or bracket after a scalar.
std::optional<std::vector<Span>> ElementSpans(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size() || text[i] != '[') return std::nullopt;
  std::vector<Span> spans;
  size_t depth = 1;
  size_t begin = std::string::npos;
  bool inString = false, escaped = false;
  for (++i; i < text.size() && depth > 0; ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (depth == 1) {
          spans.push_back({begin, i + 1});
          begin = std::string::npos;
        }
      }
      continue;
    }
    if (IsBlank(c)) continue;
    const bool opens = c == '"' || c == '[' || c == '{';
    if (depth == 1 && begin == std::string::npos && c != ',' && c != ']') begin = i;
    if (c == '"') {
      inString = true;
    } else if (opens) {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 1) {
        spans.push_back({begin, i + 1});
        begin = std::string::npos;
      } else if (depth == 0 && begin != std::string::npos) {
        spans.push_back({begin, i});
      }
    } else if (c == ',' && depth == 1 && begin != std::string::npos) {
      spans.push_back({begin, i});
      begin = std::string::npos;
    }
  }
  return spans;
}

// The complete elements of a top-level array, so that a text cut off in its
// middle still gives the documents before the cut: the newest
// kMaxKeptDocuments of them that are JSON on their own.
Json CompleteDocuments(const std::string& text, std::string& fault) {
  try {
    Json whole = TrelisInstaller::ParseOrderedJson(text);
    if (whole.is_array()) return whole;
    fault = std::string("holds ") + whole.type_name() + ", not an array of documents";
    return Json::array();
  } catch (const Json::exception& e) {
    fault = e.what();
  }
  const auto spans = ElementSpans(text);
  if (!spans) return Json::array();
  std::vector<Json> newest;
  for (auto span = spans->rbegin(); span != spans->rend() && newest.size() < kMaxKeptDocuments; ++span) {
    try {
      newest.push_back(TrelisInstaller::ParseOrderedJson(
          std::string_view(text).substr(span->begin, span->end - span->begin)));
    } catch (const Json::exception&) {
    }
  }
  Json documents = Json::array();
  for (auto document = newest.rbegin(); document != newest.rend(); ++document)
    documents.push_back(std::move(*document));
  return documents;
}

// Renames the file `path` to "<name>.damaged" in its folder, opened once
// without passing a link, so that a folder swapped for a junction moves
// nothing of the folder it leads to; the Windows error.
DWORD SetAside(const std::wstring& path) {
  try {
    const FSUtilBase::FolderHandle folder = FSUtilBase::FolderHandle::Open(winsim::winpath::Parent(path));
    const std::wstring name = winsim::winpath::FileName(path);
    const FSUtilBase::FileHandle entry(folder.OpenEntry(name, DELETE));
    if (entry.get() == INVALID_HANDLE_VALUE) return GetLastError();
    return folder.MoveHere(entry.get(), name + L".damaged");
  } catch (const FSUtilBase::FileLayerError& error) {
    return error.error();
  }
}

}  // namespace

std::wstring BackupFilePath(const std::wstring& folder) {
  return winsim::winpath::Join(winsim::winpath::Join(folder, L"logs"), L"installation-log.json");
}

void LoadBackupFile(Json& content, const std::wstring& path) {
  std::optional<std::string> text;
  std::string fault;
  try {
    // Every user may write the folder; the documents to send are the installer's own.
    text =
        FSUtilBase::ReadSmallFile(path, kMaxBackupFileSize, FSUtilBase::FileOwners::AdministratorsOrSystem);
    if (!text) return;
  } catch (const std::runtime_error& e) {
    fault = e.what();
  }
  if (text) {
    Json documents = CompleteDocuments(*text, fault);
    if (fault.empty() || !documents.empty()) content = std::move(documents);
    if (fault.empty()) return;
  }
  const std::wstring damaged = path + L".damaged";
  const DWORD error = SetAside(path);
  throw std::runtime_error(winsim::ToUtf8(path) + " is damaged (" + fault + "); " +
                           (error == ERROR_SUCCESS
                                ? "set aside as " + winsim::ToUtf8(damaged)
                                : "could not be set aside (error " + std::to_string(error) + ")"));
}

std::size_t DropForeignDocuments(Json& documents) {
  if (!documents.is_array()) return 0;
  const std::size_t before = documents.size();
  Json kept = Json::array();
  for (Json& document : documents) {
    if (document.is_object() && document.size() == 1 && document.contains("setup") &&
        document["setup"].is_object())
      kept.push_back(std::move(document));
  }
  documents = std::move(kept);
  return before - documents.size();
}

}  // namespace AnalyticsLib

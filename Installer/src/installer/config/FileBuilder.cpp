#include "config/FileBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cwctype>
#include <string_view>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "commandline/CommandLine.h"
#include "config/BuiltInKeys.h"
#include "config/JsonSettingsManagerImpl.h"
#include "config/JsonText.h"
#include "config/ResourceInjector.h"
#include "config/SettingsFile.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"
#include "os/PathHelpers.h"

namespace TrelisInstaller {
namespace {

constexpr const wchar_t* kReportSwitch = L"/js-err-log";

// The file as the C runtime reads it in text mode: CR LF pairs become LF.
bool ReadTextFile(const std::wstring& path, std::string& text) {
  std::optional<std::string> bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
  if (!bytes) return false;
  text.clear();
  text.reserve(bytes->size());
  for (size_t i = 0; i < bytes->size(); ++i)
    if (!((*bytes)[i] == '\r' && i + 1 < bytes->size() && (*bytes)[i + 1] == '\n')) text += (*bytes)[i];
  return true;
}

// Writes the report of the configuration's problems, one line each (CR LF).
void WriteReport(const std::vector<std::string>& lines) {
  const std::wstring path = CommandLine::Instance().GetParam(kReportSwitch);
  if (path.empty()) return;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  try {
    FSUtilBase::WriteFileAtomic(path, text);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

// Blanks between the arguments of a command line, as Windows splits it.
bool SeparatesArguments(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The end of the token that starts at `i`, by Windows' rules of splitting a command line: blanks inside
// quotes stay in the token, a quote after an odd number of backslashes is a character, "" inside quotes
// is one.
size_t TokenEnd(std::wstring_view text, size_t i) {
  bool quoted = false;
  while (i < text.size() && (quoted || !SeparatesArguments(text[i]))) {
    if (text[i] == L'\\') {
      size_t slashes = 0;
      for (; i < text.size() && text[i] == L'\\'; ++i) ++slashes;
      if (i < text.size() && text[i] == L'"' && slashes % 2) ++i;
      continue;
    }
    if (text[i] == L'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
        i += 2;
        continue;
      }
      quoted = !quoted;
    }
    ++i;
  }
  return i;
}

// Removes the first token of the report switch with a value, whole as Windows splits it (a quoted path
// with blanks too), and the blank before it.
void RemoveReportSwitch(std::wstring& text) {
  const std::wstring prefix = std::wstring(kReportSwitch) + L"=";
  for (size_t start = 0; start < text.size();) {
    if (SeparatesArguments(text[start])) {
      ++start;
      continue;
    }
    const size_t end = TokenEnd(text, start);
    const std::vector<std::wstring> value = winsim::cmdline::Split(L"x " + text.substr(start, end - start));
    if (value.size() == 2 && value[1].size() > prefix.size() &&
        winsim::EqualsNoCase(std::wstring_view(value[1]).substr(0, prefix.size()), prefix)) {
      const size_t from = start > 0 ? start - 1 : start;
      text.erase(from, end - from);
      return;
    }
    start = end;
  }
}

constexpr std::wstring_view kPartialSuffix = L".partial";

// A name for the copy under construction, in the target's folder.
std::wstring PartialPath(const std::wstring& target) {
  return target + L"." + std::to_wstring(GetCurrentProcessId()) + std::wstring(kPartialSuffix);
}

bool IsRunning(DWORD processId) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Removes the copies that builds to the same target left behind when they
// were ended on the way; copies of builds still running are theirs.
void RemoveStalePartialCopies(const std::wstring& target) {
  const size_t prefix = winsim::winpath::FileName(target).size() + 1;
  std::vector<std::wstring> stale;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((target + L".*" + std::wstring(kPartialSuffix)).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = data.cFileName;
    if (name.size() <= prefix + kPartialSuffix.size()) continue;
    const std::wstring_view id = name.substr(prefix, name.size() - prefix - kPartialSuffix.size());
    DWORD processId = 0;
    const bool number = id.size() <= 10 && std::all_of(id.begin(), id.end(), [&processId](wchar_t c) {
                          processId = processId * 10 + static_cast<DWORD>(c - L'0');
                          return c >= L'0' && c <= L'9';
                        });
    if (number && (processId == GetCurrentProcessId() || !IsRunning(processId)))
      stale.push_back(winsim::winpath::Join(winsim::winpath::Parent(target), name));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  for (const std::wstring& path : stale)
    if (DeleteFileW(path.c_str())) {
      LOG_INST(Info) << L"Removed " << path << L", left by a build that ended on the way";
    }
}

bool IsBlank(wchar_t c) {
  return std::iswspace(static_cast<wint_t>(c)) != 0;
}

bool IsNameCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'-';
}

// The quoted name=value tokens: within a run of non-blank characters, from its
// first double quote to its last, when a "=" stands at least one character
// inside both. This is what the greedy pattern ("\S+)=(\S+") finds, read in one
// pass, so that no text (a flood of quotes) can make the scan run away.
std::vector<std::wstring_view> QuotedTokens(std::wstring_view text) {
  std::vector<std::wstring_view> tokens;
  for (size_t start = 0; start < text.size();) {
    if (IsBlank(text[start])) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::wstring_view run = text.substr(start, end - start);
    const size_t open = run.find(L'"');
    const size_t close = run.rfind(L'"');
    if (open != std::wstring_view::npos && close >= open + 4) {
      const size_t equals = run.rfind(L'=', close - 2);
      if (equals != std::wstring_view::npos && equals >= open + 2)
        tokens.push_back(run.substr(open, close - open + 1));
    }
    start = end;
  }
  return tokens;
}

}  // namespace

std::string GetAppConfigContent(const std::wstring& path, int& code) {
  std::string text;
  if (!ReadTextFile(path, text)) {
    code = 11;
    return {};
  }
  try {
    const nlohmann::json document = ParseFirstJsonValue(text);
    JsonSettingsManagerImpl manager;
    if (!manager.CheckSignatures(document, BuiltInKey(KeyRole::ImmutablePart),
                                 BuiltInKey(KeyRole::Settings))) {
      WriteReport({"Error: bad signature of the json file."});
      code = 9;
      return {};
    }
    const bool valid = manager.ValidateInstallerSettings(document);
    std::vector<std::string> report;
    for (const std::string& message : manager.messages)
      if (message.find("Warning. Unknown ") == std::string::npos) report.push_back(message);
    WriteReport(report);
    code = valid ? 0 : 4;
    return valid ? text : std::string();
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    code = 4;
    return {};
  }
}

std::wstring _GetDownloadParamsText(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 7) return {};
  std::wstring rest = GetCommandLineW();
  for (const std::wstring* mark : {&arguments[5], &arguments[6]}) {
    const size_t found = rest.find(*mark);
    if (found == std::wstring::npos) return {};
    rest.erase(0, found + mark->size());
  }
  if (!rest.empty() && rest[0] == L'"') rest[0] = L' ';
  RemoveReportSwitch(rest);
  return rest;
}

std::string _MakeDownloadParamsJson(const std::wstring& rawText) {
  nlohmann::json parameters = nlohmann::json::object();
  for (const std::wstring_view token : QuotedTokens(rawText)) {
    const size_t nameStart =
        std::distance(token.begin(), std::find_if(token.begin(), token.end(), IsNameCharacter));
    if (nameStart == token.size()) continue;
    const size_t nameLength = static_cast<size_t>(
        std::distance(token.begin() + nameStart,
                      std::find_if_not(token.begin() + nameStart, token.end(), IsNameCharacter)));
    if (token.size() < nameLength + 3) continue;
    parameters[winsim::ToUtf8(token.substr(nameStart, nameLength))] =
        winsim::ToUtf8(token.substr(nameLength + 2, token.size() - nameLength - 3));
  }
  return parameters.dump(2, ' ', false);
}

std::optional<int> BuildFile(HMODULE instance) {
  // Windows' rules for program arguments (Boost's split_winmain exists only on Windows builds).
  const std::vector<std::wstring> arguments = winsim::cmdline::Split(GetCommandLineW());
  if (arguments.size() < 3 || arguments[1] != L"-build") return std::nullopt;
  if (arguments.size() < 7) {
    LOG_INST(Error) << "Bad command line arguments";
    return 1;
  }
  const std::wstring& target = arguments[2];
  LOG_INST(Info) << L"Building installer " << target;
  if (FileExists(target)) {
    LOG_INST(Error) << "Target file is already exist " << GetLastError();
    return 12;
  }
  std::wstring source;
  try {
    source = WinCommon::GetModuleFilePathString(instance);
  } catch (const std::exception&) {
    LOG_INST(Error) << "Failed to get current module path, LastError " << GetLastError();
    return 6;
  }
  const std::wstring configPath = arguments[3] == L"-jc" ? arguments[4] : std::wstring();
  if (configPath.empty() || !FileExists(configPath)) {
    LOG_INST(Error) << L"Path not found " << configPath;
    return 3;
  }
  LOG_INST(Info) << L"Reading app config " << configPath;
  int code = 0;
  const std::string config = GetAppConfigContent(configPath, code);
  if (code != 0) return code;

  LOG_INST(Info) << "Reading download parameters ...";
  const std::string download = _MakeDownloadParamsJson(_GetDownloadParamsText(arguments));
  LOG_INST(Info) << download;

  LOG_INST(Info) << L"Copying " << source << L"\n\tto" << target;
  RemoveStalePartialCopies(target);
  const std::wstring partial = PartialPath(target);
  if (!CopyFileW(source.c_str(), partial.c_str(), TRUE)) {
    LOG_INST(Error) << "Failed to copy file, LastError " << GetLastError();
    return 2;
  }
  LOG_INST(Info) << "Injecting"
                 << " app config and download parameters ...";
  bool injected = Inject(partial, download, config);
  DWORD error = GetLastError();
  // Another build may have written the target meanwhile; the first one keeps it.
  if (injected && !MoveFileExW(partial.c_str(), target.c_str(), 0)) {
    error = GetLastError();
    injected = false;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      DeleteFileW(partial.c_str());
      LOG_INST(Error) << "Target file is already exist " << error;
      return 12;
    }
  }
  if (!injected) {
    LOG_INST(Warning) << "Inject resources failed, LastError " << error;
    LOG_INST(Error) << "Inject resources failed, LastError " << error;
    DeleteFileW(partial.c_str());
    return 7;
  }
  LOG_INST(Info) << "Inject ok ";
  LOG_INST(Info) << L"DONE build " << target;
  return 0;
}

}  // namespace TrelisInstaller

#include "config/FileBuilder.h"

#include <boost/regex.hpp>
#include <nlohmann/json.hpp>

#include <sstream>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "config/BuiltInKeys.h"
#include "config/JsonSettingsManagerImpl.h"
#include "config/ResourceInjector.h"
#include "config/SettingsFile.h"
#include "log/Log.h"
#include "os/PathHelpers.h"

namespace TrelisInstaller {
namespace {

constexpr const wchar_t* kReportSwitch = L"/js-err-log";

// The file as the C runtime reads it in text mode: CR LF pairs become LF.
bool ReadTextFile(const std::wstring& path, std::string& text) {
  const std::optional<std::string> bytes = ReadWholeFile(path);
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
    winsim::hostfile::WriteAtomic(winsim::files::ResolveHostPath(path), text);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

// A name for the copy under construction, in the target's folder.
std::wstring PartialPath(const std::wstring& target) {
  return target + L"." + std::to_wstring(GetCurrentProcessId()) + L".partial";
}

}  // namespace

std::string GetAppConfigContent(const std::wstring& path, int& code) {
  std::string text;
  if (!ReadTextFile(path, text)) {
    code = 11;
    return {};
  }
  try {
    nlohmann::json document;
    std::istringstream stream(text);
    stream >> document;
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
  const std::wstring report = CommandLine::Instance().GetParam(kReportSwitch);
  if (!report.empty()) {
    const size_t found = rest.find(kReportSwitch);
    if (found != std::wstring::npos) {
      const size_t start = found == 0 ? 0 : found - 1;
      const size_t length = (found - start) + std::wcslen(kReportSwitch) + 1 + report.size();
      rest.erase(start, length);
    }
  }
  return rest;
}

std::string _MakeDownloadParamsJson(const std::wstring& rawText) {
  nlohmann::json parameters = nlohmann::json::object();
  const boost::wregex token(L"(\"\\S+)=(\\S+\")", boost::regex::perl | boost::regex::icase);
  const boost::wregex nameExpression(L"([a-z0-9_-]+)", boost::regex::perl | boost::regex::icase);
  for (boost::wsregex_iterator it(rawText.begin(), rawText.end(), token), end; it != end; ++it) {
    const std::wstring text = it->str();
    boost::wsmatch name;
    if (!boost::regex_search(text, name, nameExpression)) continue;
    const size_t nameLength = static_cast<size_t>(name.length(0));
    if (text.size() < nameLength + 3) continue;
    parameters[winsim::ToUtf8(name.str(0))] =
        winsim::ToUtf8(text.substr(nameLength + 2, text.size() - nameLength - 3));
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
  const std::wstring partial = PartialPath(target);
  if (!CopyFileW(source.c_str(), partial.c_str(), TRUE)) {
    LOG_INST(Error) << "Failed to copy file, LastError " << GetLastError();
    return 2;
  }
  LOG_INST(Info) << "Injecting"
                 << " app config and download parameters ...";
  const bool injected = Inject(partial, download, config) && MoveFileExW(partial.c_str(), target.c_str(), 0);
  if (!injected) {
    const DWORD error = GetLastError();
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

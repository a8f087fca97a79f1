/*
 * Turns a request to open a file, program or URL into one command line and launches it as a
 * process. Programs are run directly; documents and URLs go through the command registered for
 * their class under HKEY_CLASSES_ROOT, with the file and parameters put in. Failures before the
 * launch set a specific error code, and a failed launch passes on the last error. A separate
 * lookup finds the desktop shell among the running processes.
 */
#include "execute.h"

#include <filesystem>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/shell.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace winsim::shell {
namespace {

// A name without an extension counts as a program, which also covers many URLs. Execute therefore
// checks for a scheme as well.
bool IsProgram(const std::wstring& file) {
  const std::wstring extension = ToLower(winpath::Extension(file));
  return extension.empty() || extension == L".exe" || extension == L".com" || extension == L".bat" ||
         extension == L".cmd";
}

// The URL scheme of a text such as "https://host/page" (more than one letter,
// so that "C:\..." is a path), or empty.
std::wstring SchemeOf(const std::wstring& file) {
  const size_t colon = file.find(L"://");
  if (colon == std::wstring::npos || colon < 2) return {};
  return file.substr(0, colon);
}

// Reads the unnamed value of a class key. A missing key, a value that is not text or one that does
// not fit the buffer of 1024 characters gives no result.
std::optional<std::wstring> DefaultValue(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(1024, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  const LSTATUS status =
      RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &bytes);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // The query has replaced the byte count with the size of the data, which may include terminating
  // nulls.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// The command of a document's or URL's class for the verb, with the file put
// in for "%1" (or "%L") and the parameters for "%*".
std::optional<std::wstring> AssociatedCommand(const std::wstring& file, const std::wstring& parameters,
                                              const std::wstring& verb) {
  // A scheme is itself the class name. A document needs one more lookup: ".txt" might lead to
  // "txtfile", whose command is then read from "txtfile\shell\open\command".
  std::wstring className = SchemeOf(file);
  if (className.empty()) {
    const std::wstring extension = winpath::Extension(file);
    if (extension.empty()) return std::nullopt;
    const auto progId = DefaultValue(extension);
    if (!progId || progId->empty()) return std::nullopt;
    className = *progId;
  }
  const auto command = DefaultValue(className + L"\\shell\\" + verb + L"\\command");
  if (!command || command->empty()) return std::nullopt;
  std::wstring out;
  // One pass over the template, so a "%1" inside the file name or parameters is not replaced
  // again. With file "a.txt", the template `edit "%1" %*` and parameters "/p" give `edit "a.txt"
  // /p`. Other percent signs are copied as they are.
  for (size_t i = 0; i < command->size(); ++i) {
    const wchar_t c = (*command)[i];
    const wchar_t next = i + 1 < command->size() ? (*command)[i + 1] : L'\0';
    if (c == L'%' && (next == L'1' || next == L'L' || next == L'l')) {
      out += file;
      ++i;
    } else if (c == L'%' && next == L'*') {
      out += parameters;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Gives the first match in the process list, or nothing when no desktop shell runs.
std::optional<DWORD> DesktopShellProcess() {
  for (const auto& p : process::ListProcesses())
    if (EqualsNoCase(winpath::FileName(p.imagePath), L"explorer.exe")) return p.pid;
  return std::nullopt;
}

// `error` is set on failure alone, so callers should look at it just when the result is null.
HANDLE Execute(const ExecuteRequest& request, DWORD& error) {
  if (request.file.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // "runas" selects the ordinary open command; elevation is taken from request.elevated, not from
  // the verb.
  const std::wstring verb =
      request.verb.empty() || EqualsNoCase(request.verb, L"runas") ? L"open" : request.verb;
  process::LaunchOptions options;
  if (IsProgram(request.file) && SchemeOf(request.file).empty()) {
    // The file is quoted to keep a path with spaces in one piece, while the parameters are added
    // as given because they may hold several arguments.
    options.commandLine = cmdline::Quote(request.file);
    if (!request.parameters.empty()) options.commandLine += L" " + request.parameters;
  } else {
    // A document must exist before its class is looked up, so a missing file is reported as such
    // and not as a missing association. URLs have no file to check.
    if (SchemeOf(request.file).empty()) {
      std::error_code ec;
      bool exists = false;
      try {
        // A path that cannot be mapped to the host throws MachineError and is then treated like a
        // missing file.
        exists = std::filesystem::exists(Machine::Current().HostPath(request.file), ec);
      } catch (const MachineError&) {
      }
      if (!exists) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
    }
    const auto command = AssociatedCommand(request.file, request.parameters, verb);
    if (!command) {
      error = ERROR_NO_ASSOCIATION;
      return nullptr;
    }
    options.commandLine = *command;
  }
  if (!request.directory.empty()) options.currentDirectory = request.directory;
  options.parentPid = request.parentPid;
  options.elevated = request.elevated;
  HANDLE process = process::Launch(options);
  // Read directly after the launch, before another call can replace the last error.
  if (!process) error = GetLastError();
  return process;
}

}  // namespace winsim::shell

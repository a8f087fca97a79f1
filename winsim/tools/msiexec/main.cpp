// msiexec.exe of the simulated machine: the Windows Installer's command line.
//
//   /i, /package PACKAGE|{PRODUCT}   install (or change) a product
//   /x, /uninstall PACKAGE|{PRODUCT}   remove an installed product
//   /f[flags] PACKAGE|{PRODUCT}  repair an installed product
//   /quiet, /qn, /q[b|r|f], /passive, /norestart, /promptrestart, /forcerestart
//   /l[modes] FILE, /log FILE    log (modes as MsiEnableLogW's letters, * + !; /log is /l*)
//   NAME=VALUE ...               properties
//   /?, /h, /help                this usage, exit code 0
// The exit code is the Windows Installer result; 1639 for a bad command line
// or none, with the usage on the error output.
#include <cwctype>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace {

// The tokens after the program name; a token runs to the next blank outside
// double quotes and keeps its quotes.
std::vector<std::wstring> Tokens(const std::wstring& line) {
  std::wstring rest;
  winsim::cmdline::ProgramToken(line, &rest);
  std::vector<std::wstring> tokens;
  std::wstring token;
  bool quoted = false;
  for (wchar_t c : rest) {
    if (c == L'"') quoted = !quoted;
    if (!quoted && std::iswspace(c)) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
      continue;
    }
    token += c;
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

std::wstring Unquoted(std::wstring text) {
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return text;
}

std::optional<DWORD> LogMode(const std::wstring& letters, DWORD& attributes) {
  static const std::pair<wchar_t, DWORD> kModes[] = {
      {L'm', INSTALLLOGMODE_FATALEXIT},    {L'e', INSTALLLOGMODE_ERROR},
      {L'w', INSTALLLOGMODE_WARNING},      {L'u', INSTALLLOGMODE_USER},
      {L'i', INSTALLLOGMODE_INFO},         {L'o', INSTALLLOGMODE_OUTOFDISKSPACE},
      {L'a', INSTALLLOGMODE_ACTIONSTART},  {L'r', INSTALLLOGMODE_ACTIONDATA},
      {L'p', INSTALLLOGMODE_PROPERTYDUMP}, {L'c', INSTALLLOGMODE_COMMONDATA},
      {L'v', INSTALLLOGMODE_VERBOSE},      {L'x', INSTALLLOGMODE_EXTRADEBUG},
  };
  DWORD mode = 0;
  for (wchar_t c : letters) {
    c = static_cast<wchar_t>(std::towlower(c));
    if (c == L'*') {
      mode |= 0xF9F;
    } else if (c == L'+') {
      attributes |= INSTALLLOGATTRIBUTES_APPEND;
    } else if (c == L'!') {
      attributes |= INSTALLLOGATTRIBUTES_FLUSHEACHLINE;
    } else {
      bool known = false;
      for (const auto& [letter, bit] : kModes)
        if (letter == c) {
          mode |= bit;
          known = true;
        }
      if (!known) return std::nullopt;
    }
  }
  return mode ? mode : 0xF9F;
}

// The user interface level that a switch asks for.
std::optional<INSTALLUILEVEL> UiLevel(const std::wstring& sw) {
  if (sw == L"quiet" || sw == L"q" || sw == L"qn") return INSTALLUILEVEL_NONE;
  if (sw == L"passive" || sw == L"qb") return INSTALLUILEVEL_BASIC;
  if (sw == L"qr") return INSTALLUILEVEL_REDUCED;
  if (sw == L"qf") return INSTALLUILEVEL_FULL;
  return std::nullopt;
}

bool IsProductCode(const std::wstring& text) {
  return !winsim::msi::PackGuid(text).empty();
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[4096];
  const DWORD length = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : path;
}

// The product code of a package, or empty.
std::wstring PackageProduct(const std::wstring& package) {
  MSIHANDLE database = 0, view = 0, record = 0;
  std::wstring code;
  if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS) return code;
  if (MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'",
                           &view) == ERROR_SUCCESS &&
      MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
    wchar_t buffer[64];
    DWORD chars = 64;
    if (MsiRecordGetStringW(record, 1, buffer, &chars) == ERROR_SUCCESS) code.assign(buffer, chars);
  }
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  MsiCloseHandle(database);
  return code;
}

bool Installed(const std::wstring& product) {
  DWORD chars = 0;
  return MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS;
}

std::wstring ProductInfo(const std::wstring& product, const wchar_t* property) {
  wchar_t buffer[1024];
  DWORD chars = 1024;
  if (MsiGetProductInfoW(product.c_str(), property, buffer, &chars) != ERROR_SUCCESS) return {};
  return std::wstring(buffer, chars);
}

// The package that repairs an installed product: its cached copy, else the
// package at its source.
std::wstring RepairSource(const std::wstring& product) {
  for (const std::wstring& path : {ProductInfo(product, INSTALLPROPERTY_LOCALPACKAGE),
                                   winsim::winpath::Join(ProductInfo(product, INSTALLPROPERTY_INSTALLSOURCE),
                                                         ProductInfo(product, INSTALLPROPERTY_PACKAGENAME))})
    if (!path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  return {};
}

UINT Run(const std::vector<std::wstring>& tokens) {
  enum class Action { None, Install, Uninstall, Repair } action = Action::None;
  std::wstring target, repairFlags, properties;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::wstring& token = tokens[i];
    if (token[0] != L'/' && token[0] != L'-') {
      if (token.find(L'=') == std::wstring::npos) return ERROR_INVALID_COMMAND_LINE;
      properties += (properties.empty() ? L"" : L" ") + token;
      continue;
    }
    const std::wstring sw = winsim::ToLower(token.substr(1));
    const auto argument = [&](size_t prefix) -> std::optional<std::wstring> {
      if (token.size() > prefix + 1) return Unquoted(token.substr(prefix + 1));
      if (i + 1 >= tokens.size() || tokens[i + 1][0] == L'/') return std::nullopt;
      return Unquoted(tokens[++i]);
    };
    std::optional<std::wstring> value;
    if (const auto level = UiLevel(sw)) {
      MsiSetInternalUI(*level, nullptr);
      continue;
    }
    if (sw == L"norestart" || sw == L"promptrestart" || sw == L"forcerestart") continue;
    if (sw == L"package") {
      action = Action::Install;
      value = argument(7);
    } else if (sw == L"uninstall") {
      action = Action::Uninstall;
      value = argument(9);
    } else if (sw[0] == L'i') {
      action = Action::Install;
      value = argument(1);
    } else if (sw[0] == L'x') {
      action = Action::Uninstall;
      value = argument(1);
    } else if (sw[0] == L'f') {
      action = Action::Repair;
      size_t letters = 1;
      while (letters < sw.size() && std::wcschr(L"pecdaumsvo", sw[letters])) ++letters;
      if (letters < sw.size()) return ERROR_INVALID_COMMAND_LINE;  // a letter that is no reinstall mode
      repairFlags = sw.substr(1, letters - 1);
      value = argument(letters);
    } else if (sw[0] == L'l') {
      DWORD attributes = 0;
      const auto mode = LogMode(sw == L"log" ? L"*" : sw.substr(1), attributes);
      if (!mode || i + 1 >= tokens.size()) return ERROR_INVALID_COMMAND_LINE;
      const std::wstring file = FullPath(Unquoted(tokens[++i]));
      if (MsiEnableLogW(*mode, file.c_str(), attributes) != ERROR_SUCCESS) return ERROR_INSTALL_LOG_FAILURE;
      continue;
    } else {
      return ERROR_INVALID_COMMAND_LINE;
    }
    if (!value || value->empty()) return ERROR_INVALID_COMMAND_LINE;
    target = *value;
  }
  if (action == Action::None) return ERROR_INVALID_COMMAND_LINE;

  const bool byCode = IsProductCode(target);
  const std::wstring package = byCode ? std::wstring() : FullPath(target);
  if (!byCode && GetFileAttributesW(package.c_str()) == INVALID_FILE_ATTRIBUTES)
    return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
  switch (action) {
    case Action::Install:
      if (byCode) return MsiConfigureProductExW(target.c_str(), 0, INSTALLSTATE_DEFAULT, properties.c_str());
      return MsiInstallProductW(package.c_str(), properties.c_str());
    case Action::Uninstall: {
      const std::wstring product = byCode ? target : PackageProduct(package);
      if (product.empty()) return ERROR_INSTALL_PACKAGE_INVALID;
      return MsiConfigureProductExW(product.c_str(), 0, INSTALLSTATE_ABSENT, properties.c_str());
    }
    case Action::Repair: {
      const std::wstring product = byCode ? target : PackageProduct(package);
      if (product.empty()) return ERROR_INSTALL_PACKAGE_INVALID;
      if (!Installed(product)) return ERROR_UNKNOWN_PRODUCT;
      const std::wstring source = byCode ? RepairSource(product) : package;
      if (source.empty()) return ERROR_INSTALL_SOURCE_ABSENT;
      const std::wstring line = L"REINSTALL=ALL REINSTALLMODE=" +
                                (repairFlags.empty() ? L"omus" : repairFlags) +
                                (properties.empty() ? L"" : L" " + properties);
      return MsiInstallProductW(source.c_str(), line.c_str());
    }
    case Action::None:
      break;
  }
  return ERROR_INVALID_COMMAND_LINE;
}

constexpr const char* kUsage =
    "usage: msiexec /i PACKAGE|{PRODUCT} [/quiet|/qn|/qb|/qr|/qf|/passive] [/norestart] [/l[*v...] FILE] "
    "[NAME=VALUE...]\n"
    "       msiexec /x PACKAGE|{PRODUCT} [options]     remove a product\n"
    "       msiexec /f[pecdaumsvo] PACKAGE|{PRODUCT}    repair a product\n"
    "       /log FILE is /l* FILE; the exit code is the Windows Installer result (1639: bad command line)\n";

bool AsksForHelp(const std::wstring& token) {
  const std::wstring sw = winsim::ToLower(token);
  return sw == L"/?" || sw == L"-?" || sw == L"/h" || sw == L"/help";
}

}  // namespace

int main() {
  const std::vector<std::wstring> tokens = Tokens(GetCommandLineW());
  if (tokens.empty()) {
    std::cerr << kUsage;
    return ERROR_INVALID_COMMAND_LINE;
  }
  if (tokens.size() == 1 && AsksForHelp(tokens[0])) {
    std::cout << kUsage;
    return 0;
  }
  MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
  UINT result = ERROR_INSTALL_FAILURE;
  const auto run = [&] {
    try {
      result = Run(tokens);
    } catch (const std::exception&) {
      result = ERROR_INSTALL_FAILURE;
    }
  };
  // The engine runs on a thread of its own, whose blocks come from an arena the allocator maps for that
  // thread at a huge page boundary. The program break's heap starts wherever the start-up's randomisation
  // put it, and its part below the first 2 MiB boundary is only ever backed page by page: up to 2 MiB of
  // the engine's tables would be faulted in 4 KiB at a time, a different amount in every run.
  try {
    std::thread(run).join();
  } catch (const std::system_error&) {
    run();
  }
  if (result == ERROR_INVALID_COMMAND_LINE) std::cerr << kUsage;
  return static_cast<int>(result);
}

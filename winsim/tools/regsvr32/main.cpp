// regsvr32.exe of the machine: [/u] [/s] [/n] [/i[:CMDLINE]] FILE.
//
// Libraries run no code here. "/u" takes the library's classes out of the
// registry: every class of HKLM\SOFTWARE\Classes\CLSID whose InprocServer32
// names the file, in the registry view of the library's bitness. Registering
// is not offered (exit code 4, the entry point is missing). No dialog is
// shown. machine.json "/regsvr32/<path>": 4 or 5 makes the run for that file
// fail with that code and change nothing.
//
// Exit codes: 0 done, 1 bad arguments, 3 the file cannot be loaded (missing),
// 4 no entry point, 5 the library's own call failed.
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/text.h>

namespace {

constexpr int kBadArguments = 1;
constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;

// The failure that machine.json sets for the library, if any.
std::optional<int> ConfiguredFailure(const std::wstring& path) {
  const auto text = winsim::Machine::Current().Setting("/regsvr32");
  if (!text) return std::nullopt;
  const auto settings = nlohmann::json::parse(*text, nullptr, false);
  if (!settings.is_object()) return std::nullopt;
  for (const auto& [name, value] : settings.items())
    if (value.is_number_integer() && winsim::EqualsNoCase(winsim::FromUtf8(name), path))
      return value.get<int>();
  return std::nullopt;
}

}  // namespace

int main() {
  const auto args = winsim::cmdline::Split(GetCommandLineW());
  bool unregister = false;
  std::wstring file;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (!arg.empty() && (arg[0] == L'/' || arg[0] == L'-')) {
      const std::wstring option = winsim::ToLower(arg.substr(1));
      if (option == L"u") {
        unregister = true;
      } else if (option != L"s" && option != L"n" && option.rfind(L"i", 0) != 0) {
        std::cerr << "regsvr32: unknown option " << winsim::ToUtf8(arg) << "\n";
        return kBadArguments;
      }
    } else if (file.empty()) {
      file = arg;
    } else {
      std::cerr << "regsvr32: one file only\n";
      return kBadArguments;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: regsvr32 [/u] [/s] [/n] [/i[:cmdline]] FILE\n";
    return kBadArguments;
  }
  wchar_t full[MAX_PATH];
  if (GetFullPathNameW(file.c_str(), MAX_PATH, full, nullptr) == 0 ||
      GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES) {
    std::cerr << "regsvr32: cannot load " << winsim::ToUtf8(file) << "\n";
    return kLoadFailed;
  }
  if (const auto failure = ConfiguredFailure(full)) return *failure;
  if (!unregister) return kNoEntryPoint;
  const REGSAM view = winsim::process::Is64BitImage(full) ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  winsim::com::RemoveServerClasses(L"InprocServer32", full, view);
  return 0;
}

// The environment of a new logon on the machine, from machine.json.
#include "environment_internal.h"

#include <winsim/machine.h>
#include <winsim/text.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace winsim::env {
namespace {

// machine.json's "/environment": NAME: value, or NAME: "" to remove a variable.
void ApplyOverrides(Variables& variables) {
  const auto text = Machine::Current().Setting("/environment");
  if (!text) return;
  const json overrides = json::parse(*text);
  if (!overrides.is_object()) return;
  for (const auto& [name, value] : overrides.items()) {
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    Put(variables, FromUtf8(name), text.empty() ? std::nullopt : std::optional(FromUtf8(text)));
  }
}

}  // namespace

Variables MachineEnvironment(Account account) {
  const Machine& machine = Machine::Current();
  const std::wstring windows = L"C:\\Windows";
  Variables v;
  Put(v, L"ALLUSERSPROFILE", L"C:\\ProgramData");
  Put(v, L"ComSpec", windows + L"\\system32\\cmd.exe");
  Put(v, L"COMPUTERNAME", machine.ComputerName());
  Put(v, L"OS", L"Windows_NT");
  Put(v, L"Path", windows + L"\\system32;" + windows + L";" + windows + L"\\System32\\Wbem");
  Put(v, L"PATHEXT", L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC");
  Put(v, L"PROCESSOR_ARCHITECTURE", L"x86");
  Put(v, L"ProgramData", L"C:\\ProgramData");
  Put(v, L"PUBLIC", L"C:\\Users\\Public");
  Put(v, L"SystemDrive", L"C:");
  Put(v, L"SystemRoot", windows);
  Put(v, L"windir", windows);
  if (machine.Is64Bit()) {
    // What a 32-bit process sees under WOW64.
    Put(v, L"CommonProgramFiles", L"C:\\Program Files (x86)\\Common Files");
    Put(v, L"CommonProgramFiles(x86)", L"C:\\Program Files (x86)\\Common Files");
    Put(v, L"CommonProgramW6432", L"C:\\Program Files\\Common Files");
    Put(v, L"PROCESSOR_ARCHITEW6432", L"AMD64");
    Put(v, L"ProgramFiles", L"C:\\Program Files (x86)");
    Put(v, L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
    Put(v, L"ProgramW6432", L"C:\\Program Files");
  } else {
    Put(v, L"CommonProgramFiles", L"C:\\Program Files\\Common Files");
    Put(v, L"ProgramFiles", L"C:\\Program Files");
  }
  if (account == Account::User) {
    const std::wstring profile = L"C:\\Users\\" + machine.UserName();
    Put(v, L"APPDATA", profile + L"\\AppData\\Roaming");
    Put(v, L"HOMEDRIVE", L"C:");
    Put(v, L"HOMEPATH", L"\\Users\\" + machine.UserName());
    Put(v, L"LOCALAPPDATA", profile + L"\\AppData\\Local");
    Put(v, L"TEMP", profile + L"\\AppData\\Local\\Temp");
    Put(v, L"TMP", profile + L"\\AppData\\Local\\Temp");
    Put(v, L"USERNAME", machine.UserName());
    Put(v, L"USERPROFILE", profile);
  } else {
    Put(v, L"TEMP", windows + L"\\TEMP");
    Put(v, L"TMP", windows + L"\\TEMP");
    Put(v, L"USERNAME", L"SYSTEM");
  }
  ApplyOverrides(v);
  return v;
}

}  // namespace winsim::env

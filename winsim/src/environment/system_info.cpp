// The processor and WOW64 view of the system, names and default locales.
#include "environment_internal.h"

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/sysinfo.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace {

thread_local bool t_redirectionDisabled = false;

void FillSystemInfo(SYSTEM_INFO& info, bool native) {
  const bool x64 = native && winsim::Machine::Current().Is64Bit();
  info = SYSTEM_INFO{};
  info.wProcessorArchitecture = x64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
  info.dwPageSize = 4096;
  info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(0x10000));
  info.lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(x64 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull));
  const unsigned processors = std::max(1u, std::min(32u, std::thread::hardware_concurrency()));
  info.dwNumberOfProcessors = processors;
  info.dwActiveProcessorMask = (DWORD_PTR{1} << processors) - 1;
  info.dwProcessorType = x64 ? PROCESSOR_AMD_X8664 : PROCESSOR_INTEL_PENTIUM;
  info.dwAllocationGranularity = 65536;
  info.wProcessorLevel = 6;
}

LCID LocaleSetting(const char* name, LCID fallback) {
  const auto text = winsim::Machine::Current().Setting(std::string("/locale/") + name);
  if (!text) return fallback;
  const auto value = nlohmann::json::parse(*text);
  return value.is_number_unsigned() ? value.get<LCID>() : fallback;
}

}  // namespace

bool winsim::IsFsRedirectionDisabled() {
  return t_redirectionDisabled;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info) FillSystemInfo(*info, false);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (info) FillSystemInfo(*info, true);
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (!wow64 || (process != GetCurrentProcess() && !winsim::handles::Find(process))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (auto code = winsim::env::InjectedFailure("IsWow64Process", ERROR_ACCESS_DENIED)) {
    SetLastError(*code);
    return FALSE;
  }
  *wow64 = winsim::Machine::Current().Is64Bit() ? TRUE : FALSE;
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
  if (!winsim::Machine::Current().Is64Bit()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (oldValue) *oldValue = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(t_redirectionDisabled ? 1 : 0));
  t_redirectionDisabled = true;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID oldValue) {
  if (!winsim::Machine::Current().Is64Bit()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  t_redirectionDisabled = reinterpret_cast<ULONG_PTR>(oldValue) != 0;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD n = winsim::env::CopyOut(winsim::Machine::Current().ComputerName(), buffer, *size);
  if (n >= *size) {
    *size = n;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *size = n;
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD n = winsim::env::CopyOut(winsim::Machine::Current().UserName(), buffer, *size);
  if (n >= *size) {
    *size = n;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *size = n + 1;
  return TRUE;
}

LCID GetUserDefaultLCID() {
  return LocaleSetting("user", 1033);
}

LANGID GetUserDefaultUILanguage() {
  return static_cast<LANGID>(LocaleSetting("userUi", GetUserDefaultLCID()) & 0xFFFF);
}

LCID GetSystemDefaultLCID() {
  return LocaleSetting("system", 1033);
}

// The Windows version of the machine.
#include "environment_internal.h"

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>

#include <cwchar>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A member of machine.json's "/os" that the core's OsInfo does not carry.
json OsSetting(const char* name) {
  const auto text = winsim::Machine::Current().Setting(std::string("/os/") + name);
  return text ? json::parse(*text) : json();
}

void Fill(OSVERSIONINFOW& info) {
  const winsim::OsInfo& os = winsim::Machine::Current().Os();
  info.dwMajorVersion = os.major;
  info.dwMinorVersion = os.minor;
  info.dwBuildNumber = os.build;
  const json platform = OsSetting("platformId");
  info.dwPlatformId = platform.is_number_unsigned() ? platform.get<DWORD>() : VER_PLATFORM_WIN32_NT;
  const json csd = OsSetting("csdVersion");
  std::wstring text;
  if (csd.is_string())
    text = winsim::FromUtf8(csd.get<std::string>());
  else if (os.servicePackMajor > 0)
    text = L"Service Pack " + std::to_wstring(os.servicePackMajor);
  text = text.substr(0, std::size(info.szCSDVersion) - 1);
  std::wmemset(info.szCSDVersion, L'\0', std::size(info.szCSDVersion));
  std::wmemcpy(info.szCSDVersion, text.c_str(), text.size());
}

}  // namespace

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info) return STATUS_INVALID_PARAMETER;
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW))
    return STATUS_INVALID_PARAMETER;
  if (winsim::env::InjectedFailure("RtlGetVersion", ERROR_GEN_FAILURE)) return STATUS_UNSUCCESSFUL;
  Fill(*info);
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    const winsim::OsInfo& os = winsim::Machine::Current().Os();
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = static_cast<WORD>(os.servicePackMajor);
    ex->wServicePackMinor = static_cast<WORD>(os.servicePackMinor);
    const json suite = OsSetting("suiteMask");
    ex->wSuiteMask = suite.is_number_unsigned() ? suite.get<WORD>() : VER_SUITE_SINGLEUSERTS;
    ex->wProductType = static_cast<BYTE>(os.productType);
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || RtlGetVersion(info) != STATUS_SUCCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL GetProductInfo(DWORD osMajor, DWORD, DWORD, DWORD, PDWORD productType) {
  if (!productType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *productType = PRODUCT_UNDEFINED;
  if (osMajor < 6) return FALSE;
  if (const json type = OsSetting("productInfoType"); type.is_number_unsigned()) {
    *productType = type.get<DWORD>();
    return TRUE;
  }
  static const struct {
    const wchar_t* edition;
    DWORD type;
  } kEditions[] = {
      {L"Professional", PRODUCT_PROFESSIONAL},
      {L"Enterprise", PRODUCT_ENTERPRISE},
      {L"Core", PRODUCT_CORE},
      {L"Home", PRODUCT_CORE},
      {L"HomePremium", PRODUCT_HOME_PREMIUM},
      {L"HomeBasic", PRODUCT_HOME_BASIC},
      {L"Ultimate", PRODUCT_ULTIMATE},
      {L"Business", PRODUCT_BUSINESS},
      {L"Starter", PRODUCT_STARTER},
      {L"ServerStandard", PRODUCT_STANDARD_SERVER},
      {L"ServerDatacenter", PRODUCT_DATACENTER_SERVER},
  };
  const std::wstring& edition = winsim::Machine::Current().Os().edition;
  for (const auto& e : kEditions)
    if (winsim::EqualsNoCase(edition, e.edition)) *productType = e.type;
  return TRUE;
}

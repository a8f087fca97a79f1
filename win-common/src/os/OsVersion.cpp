/*
 * Reads the Windows version once, in the constructor, and derives the code, name and texts from
 * that record. The product type picks one of two tables, the version numbers are looked up there
 * to give a code, and the name then follows from the code and, for some releases, the build number
 * or suite mask. When the version cannot be read the record stays zeroed with code 0, and the
 * getters still answer. IsWow64 stands apart and asks the system on each call.
 */
#include "os/OsVersion.h"

#include <boost/format.hpp>

#include <iterator>
#include <map>
#include <utility>

#include <winsim/handles.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>

namespace {

using VersionTable = std::map<std::pair<DWORD, DWORD>, unsigned>;

constexpr unsigned kUnknown = 0;
constexpr unsigned kWindowsXp = 1;
constexpr unsigned kWindows10 = 10;
constexpr unsigned kServer2016 = 11;
constexpr unsigned kWindowsNext = 12;
// Compared with wProductType; this value and the next both select the server table.
constexpr BYTE kDomainController = 2;
constexpr BYTE kServer = 3;
// Tested as a bit of wSuiteMask: a mask of 768 (0x300) contains it and gives the Home Edition.
constexpr WORD kPersonalSuite = 0x200;

// A version found in the table gives its code; one above every key of the
// table is a release newer than all of them; one between keys is unknown.
unsigned LookUp(const VersionTable& table, DWORD major, DWORD minor) {
  const auto key = std::make_pair(major, minor);
  if (const auto it = table.find(key); it != table.end()) return it->second;
  // Keys compare by major, then minor. With 10.0 as the last key, 10.1 and 11.0 count as newer,
  // while 6.4 falls into a gap and 5.0 lies below the first key, so both are unknown. The table
  // must not be empty, or there is no last key to read.
  return key > std::prev(table.end())->first ? kWindowsNext : kUnknown;
}

}  // namespace

struct OsVersion::Record {
  RTL_OSVERSIONINFOEXW info{};
  unsigned code = kUnknown;
  const VersionTable workstations{{{5, 1}, 1}, {{6, 0}, 2}, {{6, 1}, 5},
                                  {{6, 2}, 6}, {{6, 3}, 9}, {{10, 0}, 10}};
  // There is no 5.x key here, so a server reporting 5.2 gets code 0.
  const VersionTable servers{{{6, 0}, 3}, {{6, 1}, 4}, {{6, 2}, 7}, {{6, 3}, 8}, {{10, 0}, 11}};
};

OsVersion::OsVersion() : record_(std::make_unique<Record>()) {
  using RtlGetVersionFunction = NTSTATUS (*)(PRTL_OSVERSIONINFOW);
  // RtlGetVersion reports the real version, while GetVersionEx may answer according to the
  // application's manifest.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion =
      ntdll ? reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!rtlGetVersion) return;
  RTL_OSVERSIONINFOEXW& info = record_->info;
  // The size must be set before the call; that of the extended structure asks for the product type
  // and suite mask as well.
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) != STATUS_SUCCESS) {
    // Clears the size set above and anything the failed call wrote, so the version string reads
    // "V0.0 (build 0)".
    info = RTL_OSVERSIONINFOEXW{};
    return;
  }
  // The numbers stay in the record here, so the version string still shows them beside the name
  // "Unknown OS".
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
  const bool server = info.wProductType == kDomainController || info.wProductType == kServer;
  record_->code =
      LookUp(server ? record_->servers : record_->workstations, info.dwMajorVersion, info.dwMinorVersion);
}

OsVersion::~OsVersion() = default;

const OsVersion& OsVersion::Instance() {
  static const OsVersion instance;
  return instance;
}

unsigned OsVersion::GetVersion() const {
  return record_->code;
}

std::wstring OsVersion::GetName() const {
  const RTL_OSVERSIONINFOEXW& info = record_->info;
  switch (record_->code) {
    case kUnknown:
      return L"Unknown OS";
    case kWindowsXp:
      return (info.wSuiteMask & kPersonalSuite) ? L"Windows XP Home Edition" : L"Windows XP Professional";
    case 2:
      return L"Windows Vista";
    case 3:
      return L"Windows Server 2008";
    case 4:
      return L"Windows Server 2008 R2";
    case 5:
      return L"Windows 7";
    case 6:
      return L"Windows 8";
    case 7:
      return L"Windows 2012";
    case 8:
      return L"Windows Server 2012 R2";
    case 9:
      return L"Windows 8.1";
    case kWindows10:
      // Windows 11 also reports 10.0, so only the build tells the two apart: 19045 is Windows 10,
      // 22000 is Windows 11.
      return info.dwBuildNumber < 22000 ? L"Windows 10" : L"Windows 11";
    case kServer2016:
      // Three server releases share 10.0: build 14393 gives 2016, 17763 gives 2019 and 20348 gives
      // 2022.
      if (info.dwBuildNumber < 17763) return L"Windows Server 2016";
      return info.dwBuildNumber < 20348 ? L"Windows Server 2019" : L"Windows Server 2022";
    case kWindowsNext:
      return L"OSWinNext";
    default:
      return std::wstring();
  }
}

std::wstring OsVersion::GetVersionString() const {
  const RTL_OSVERSIONINFOEXW& info = record_->info;
  const std::wstring servicePack = info.szCSDVersion;
  if (!servicePack.empty())
    return (boost::wformat(L"%1% V%2%.%3% (build %4%)") % servicePack % info.dwMajorVersion %
            info.dwMinorVersion % info.dwBuildNumber)
        .str();
  return (boost::wformat(L"V%1%.%2% (build %3%)") % info.dwMajorVersion % info.dwMinorVersion %
          info.dwBuildNumber)
      .str();
}

std::wstring OsVersion::GetFullName() const {
  std::wstring name = (boost::wformat(L"Microsoft %1% %2%") % GetName() % GetVersionString()).str();
  // Windows XP and a record left at zero both fail this test and get no suffix.
  if (record_->info.dwMajorVersion > 5) name += IsWow64() ? L", 64-bit" : L", 32-bit";
  return name;
}

bool OsVersion::IsWow64() const {
  using IsWow64ProcessFunction = BOOL (*)(HANDLE, PBOOL);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  const auto isWow64Process =
      kernel32 ? reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel32, "IsWow64Process"))
               : nullptr;
  BOOL wow64 = FALSE;
  // A missing function or a failed call gives false, the same answer as on 32-bit Windows.
  return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

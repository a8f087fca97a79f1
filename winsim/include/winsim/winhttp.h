// WinHTTP as far as proxy discovery needs it: sessions with their time-outs,
// the current user's proxy configuration, and proxy auto-configuration (PAC)
// by automatic detection (WPAD) or a script URL.
//
// The simulated network: machine.json "/network/hosts" maps host names to
// IPv4 addresses and is consulted before the host's resolver; automatic
// detection asks DHCP ("/network/dhcp/wpad", the URL a DHCP server would
// hand out) and then the name "wpad", which only the hosts map can answer.
// "/winhttp/scriptTimeLimitMs" limits how long a PAC script may run (5000 ms
// when absent).
#pragma once

#include <winsim/types.h>

using HINTERNET = void*;
using INTERNET_PORT = WORD;

inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
#define WINHTTP_NO_PROXY_NAME (static_cast<LPCWSTR>(nullptr))
#define WINHTTP_NO_PROXY_BYPASS (static_cast<LPCWSTR>(nullptr))
inline constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;

inline constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 0x00000001;
inline constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 0x00000002;
inline constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DHCP = 0x00000001;
inline constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DNS_A = 0x00000002;

inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT = 12166;
inline constexpr DWORD ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT = 12167;
inline constexpr DWORD ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR = 12178;
inline constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;

struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  BOOL fAutoDetect;
  LPWSTR lpszAutoConfigUrl;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
};

struct WINHTTP_AUTOPROXY_OPTIONS {
  DWORD dwFlags;
  DWORD dwAutoDetectFlags;
  LPCWSTR lpszAutoConfigUrl;
  LPVOID lpvReserved;
  DWORD dwReserved;
  BOOL fAutoLogonIfChallenged;
};

struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
};

// The user's settings under HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings.
// The texts are GlobalAlloc'd (null when unset); the caller frees them with GlobalFree.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

// Only synchronous sessions are offered: WINHTTP_FLAG_ASYNC fails with ERROR_NOT_SUPPORTED.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags);
// Milliseconds; 0 or -1 means no limit.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout);
BOOL WinHttpCloseHandle(HINTERNET handle);

// The proxies for `url` from the PAC script found by automatic detection
// and/or at the configuration URL (detection first when both are asked for).
// On success the answer's texts are GlobalAlloc'd for the caller to free.
BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo);

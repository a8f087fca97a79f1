// Basic Windows data types as the product's code uses them.
//
// Wide text is wchar_t (32 bits on Linux); where the byte layout of UTF-16
// matters, the callers encode explicitly (see text.h).
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using DWORD64 = std::uint64_t;
using QWORD = std::uint64_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT = int;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using CHAR = char;
using WCHAR = wchar_t;
using UCHAR = unsigned char;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = std::size_t;
using HRESULT = std::int32_t;
using LSTATUS = LONG;
using LANGID = WORD;
using LCID = DWORD;
using REGSAM = DWORD;
using ACCESS_MASK = DWORD;
using SECURITY_INFORMATION = DWORD;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using PBOOL = BOOL*;
using PULONG = ULONG*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using HMODULE = struct HINSTANCE__*;
using HINSTANCE = HMODULE;
using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using HLOCAL = void*;
using HGLOBAL = void*;
using HWND = struct HWND__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Counted in characters with the terminating null, so a buffer of this size holds a path of at
// most 259.
inline constexpr DWORD MAX_PATH = 260;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// All bits set, not null: a null check alone does not catch it. It is a macro because a constexpr
// constant cannot hold a reinterpret_cast.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Two DWORDs need only 4-byte alignment, so join the halves through ULARGE_INTEGER instead of
// casting a pointer to this to a 64-bit one.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct LARGE_INTEGER_PARTS {
  DWORD LowPart;
  LONG HighPart;
};
// The halves overlay QuadPart low half first, which matches a little-endian machine only. LowPart
// 0 with HighPart 1 reads as 4294967296; a HighPart of -1 makes the whole negative.
union LARGE_INTEGER {
  LARGE_INTEGER_PARTS u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;
using PLARGE_INTEGER = LARGE_INTEGER*;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;

// Compares member by member and stops at the first difference. It stands in the global namespace
// beside GUID, so argument-dependent lookup finds it from any namespace.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// Bits above the low 32 are dropped. The result is unsigned: a packed coordinate of -1 comes back
// as 65535 until it is cast to SHORT.
inline constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The primary language takes the low 10 bits and the sublanguage the 6 above: primary 0x09 with
// sub 0x01 gives 0x0409. A primary above 0x3FF would run into the sublanguage's bits.
inline constexpr WORD MAKELANGID(WORD primary, WORD sub) {
  return static_cast<WORD>((sub << 10) | primary);
}

// Integer resource ids travel in pointer-sized text arguments, as on Windows.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// True when nothing is set above the low 16 bits, so a null pointer counts as an id too. Test this
// before reading a name argument as text, since an id is no readable address.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

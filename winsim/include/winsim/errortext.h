// Texts of system error codes (FormatMessage) and conversions between the
// multi-byte code pages and wide text (MultiByteToWideChar, WideCharToMultiByte).
//
// Wide text is UTF-32 here. The wide buffers of the conversions hold one
// wchar_t per character, but every size the calls take or report counts UTF-16
// units, as a Windows caller computes them: a character above U+FFFF needs two
// units of room and is reported as two. The source length of
// WideCharToMultiByte counts the wchar_t elements of the source (a UTF-16
// surrogate pair held in two elements is read as one character).
#pragma once

#include <cstdarg>

#include <winsim/errors.h>
#include <winsim/types.h>

inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;

// Only messages of the system table (FORMAT_MESSAGE_FROM_SYSTEM) are known;
// other sources fail with ERROR_INVALID_PARAMETER. The texts are English:
// language 0, the neutral/default languages and English are accepted, any other
// fails with ERROR_RESOURCE_LANG_NOT_FOUND. An unknown code fails with
// ERROR_MR_MID_NOT_FOUND. Without FORMAT_MESSAGE_IGNORE_INSERTS the escapes
// %0 %n %r %% %. %! are expanded; a message with inserts then fails with
// ERROR_INVALID_PARAMETER, as no insert arguments are supported.
//
// The machine setting "/messages/windowsInstallerTexts" (default true) says
// whether the system has the Windows Installer messages (1601-1654, 3010, 3011).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);
// The same in the ANSI code page (UTF-8 here); sizes in bytes.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

inline constexpr DWORD WC_DISCARDNS = 0x00000010;
inline constexpr DWORD WC_SEPCHARS = 0x00000020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// CP_ACP and CP_OEMCP are UTF-8 on this system (its ANSI and OEM code pages),
// so they convert like CP_UTF8 but accept the flags Windows allows for them.
// Other code pages fail with ERROR_INVALID_PARAMETER. Wide sizes count the
// wide characters written: one per code point, wchar_t holding 32 bits here.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteSize, LPWSTR wide,
                        int wideSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideSize, LPSTR multiByte,
                        int multiByteSize, LPCSTR defaultChar, PBOOL usedDefaultChar);

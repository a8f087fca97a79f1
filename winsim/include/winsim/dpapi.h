// Data protection: CryptProtectData seals bytes so that only the same user
// (or, with CRYPTPROTECT_LOCAL_MACHINE, any user of the same machine) can open
// them again with CryptUnprotectData.
//
// The keys are files of the machine folder, <root>/system/protect/<user SID>.key
// for each user and machine.key for the machine, readable by their owner only
// and made on first use. A blob names the key it was sealed with and carries
// its description; the data is sealed with AES-256-GCM over the description
// and the optional entropy. A blob of another user or machine answers
// NTE_BAD_KEY_STATE; a changed blob or other entropy answers
// ERROR_INVALID_DATA. No prompt is ever shown: a prompt structure asking for
// one is refused with ERROR_NOT_SUPPORTED.
#pragma once

#include <winsim/types.h>

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;

struct CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
};

// "Key not valid for use in specified state."
inline constexpr HRESULT NTE_BAD_KEY_STATE = static_cast<HRESULT>(0x8009000B);

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
inline constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;
inline constexpr DWORD CRYPTPROTECT_VERIFY_PROTECTION = 0x40;

// `dataOut->pbData` is a block for LocalFree. `description` may be null.
BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);
// `dataOut->pbData` and, when asked for, `*description` are blocks for LocalFree.
BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

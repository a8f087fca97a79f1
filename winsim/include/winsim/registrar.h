// The registrar of COM servers: registration scripts in the .rgs language of
// ATL, run for registration or removal.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {GUID} = s 'Name'
//       {
//         LocalServer32 = s '%MODULE%'
//         val AppID = s '%APPID%'
//         Elevation { val Enabled = d '1' }
//       }
//     }
//   }
//
// Roots: HKCR (HKLM\Software\Classes, or HKCU\Software\Classes per user),
// HKCU, HKLM, HKU and their long names. A key is a name (or a 'quoted' one)
// with an optional default value, flags NoRemove, ForceRemove or Delete, and
// an optional block of subkeys and "val name = type 'text'" values; types s
// (REG_SZ), e (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hexadecimal), b
// (REG_BINARY, hexadecimal pairs), m (REG_MULTI_SZ, texts separated by \0).
// Inside quotes '' is a quote. %NAME% is a replacement (names without case),
// %% a percent sign; an unknown name is an error.
//
// Registration creates the keys and values (ForceRemove keys are deleted
// first, Delete keys are deleted); removal deletes the values and keys that
// are not NoRemove (ForceRemove ones with everything below them, others when
// nothing is left below them). A script runs as one registry transaction:
// a script with an error, or whose writes fail, changes nothing.
#pragma once

#include <map>
#include <string>

#include <winsim/types.h>

namespace winsim::com {

class Registrar {
 public:
  void AddReplacement(const std::wstring& name, const std::wstring& value);
  void SetPerUser(bool perUser) { perUser_ = perUser; }

  // S_OK; DISP_E_EXCEPTION for a script with an error; the Win32 error of a
  // failed registry call as an HRESULT.
  HRESULT StringRegister(const std::wstring& script);
  HRESULT StringUnregister(const std::wstring& script);

  // The script in resource `id` of type "REGISTRY" of `module` (null: this
  // executable), UTF-8 text of at most 1 MB. MODULE (the module's path,
  // quoted when it holds a blank) and MODULE_RAW (the path as it is) are
  // added unless given. A missing or damaged resource gives an HRESULT
  // (HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND or _NAME_NOT_FOUND),
  // DISP_E_EXCEPTION for text that is not UTF-8).
  HRESULT ResourceRegister(HMODULE module, UINT id);
  HRESULT ResourceUnregister(HMODULE module, UINT id);

 private:
  HRESULT Run(const std::wstring& script, bool registering);
  HRESULT RunResource(HMODULE module, UINT id, bool registering);

  std::map<std::wstring, std::wstring> replacements_;  // upper-case names
  bool perUser_ = false;
};

}  // namespace winsim::com

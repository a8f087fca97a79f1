// A type library read from IDL text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <winsim/oleauto.h>

namespace winsim::com::typelib {

class IdlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Param {
  std::wstring name;
  VARTYPE vt = VT_EMPTY;  // the value's type; for byRef the type pointed to
  bool byRef = false;
  USHORT flags = 0;  // PARAMFLAG_*
};

struct Function {
  std::wstring name;
  std::wstring doc;
  MEMBERID id = 0;
  INVOKEKIND kind = INVOKE_FUNC;
  bool hidden = false;
  int slot = 0;  // index in the virtual function table
  std::vector<Param> params;
};

struct TypeDef {
  std::wstring name;
  std::wstring doc;
  GUID guid{};
  TYPEKIND kind = TKIND_INTERFACE;
  WORD flags = 0;                                         // TYPEFLAG_*
  std::wstring base;                                      // interfaces: the base interface
  std::vector<Function> functions;                        // interfaces
  std::vector<std::pair<std::wstring, LONG>> constants;   // enumerations
  std::vector<std::pair<std::wstring, int>> implemented;  // coclasses: interface and IMPLTYPEFLAG_*
};

struct Library {
  std::wstring name;
  std::wstring doc;
  GUID guid{};
  WORD major = 0;
  WORD minor = 0;
  LCID lcid = 0;
  std::vector<TypeDef> types;

  const TypeDef* Find(const std::wstring& name) const;
};

// Throws IdlError for text that is no type library of the understood form.
Library ParseIdl(const std::wstring& text);

}  // namespace winsim::com::typelib

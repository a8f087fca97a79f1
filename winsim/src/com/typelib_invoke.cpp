// ITypeInfo::Invoke: arguments coerced to the declared types and passed to
// the object's virtual function. Every parameter type of a type library is
// a pointer or an integer of at most 64 bits, so a call passes them all as
// 64-bit integers, as the platform's calling convention does for such values.
#include <cstdint>
#include <vector>

#include "typelib_objects.h"

namespace winsim::com::typelib {
namespace {

using Word = std::uint64_t;

// A value converted to `vt` (the types a parameter can have).
HRESULT Coerce(const VARIANT& in, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  const VARIANT* source = &in;
  if (in.vt == (VT_BYREF | VT_VARIANT) && in.byref) source = static_cast<const VARIANT*>(in.byref);
  switch (vt) {
    case VT_VARIANT:
      return VariantCopy(&out, source);
    case VT_BSTR:
    case VT_I4:
    case VT_UI4:
    case VT_BOOL:
      return VariantChangeType(&out, source, 0, vt);
    case VT_I2:
    case VT_UI2:
    case VT_UI1: {
      const HRESULT hr = VariantChangeType(&out, source, 0, VT_I4);
      if (FAILED(hr)) return hr;
      const LONG value = out.lVal;
      const bool fits = vt == VT_I2    ? value >= -32768 && value <= 32767
                        : vt == VT_UI2 ? value >= 0 && value <= 65535
                                       : value >= 0 && value <= 255;
      if (!fits) return DISP_E_OVERFLOW;
      out.vt = vt;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

Word WordOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      return reinterpret_cast<Word>(v.bstrVal);
    case VT_I4:
      return static_cast<Word>(static_cast<std::int64_t>(v.lVal));
    case VT_UI4:
      return v.ulVal;
    case VT_I2:
      return static_cast<Word>(static_cast<std::int64_t>(v.iVal));
    case VT_BOOL:
      return static_cast<Word>(static_cast<std::int64_t>(v.boolVal));
    case VT_UI2:
      return v.uiVal;
    case VT_UI1:
      return v.bVal;
    default:
      return 0;
  }
}

// Storage of one parameter for the call.
struct Slot {
  VARIANT value;  // in: the coerced value; out: what the method wrote
  Slot() { VariantInit(&value); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { VariantClear(&value); }
};

// The address a by-reference parameter of type `vt` gets inside `slot`.
void* Address(Slot& slot, VARTYPE vt) {
  if (vt == VT_VARIANT) return &slot.value;
  slot.value.vt = vt;  // the method writes the member of that type
  switch (vt) {
    case VT_BSTR:
      return &slot.value.bstrVal;
    case VT_I4:
      return &slot.value.lVal;
    case VT_UI4:
      return &slot.value.ulVal;
    case VT_I2:
      return &slot.value.iVal;
    case VT_UI2:
      return &slot.value.uiVal;
    case VT_UI1:
      return &slot.value.bVal;
    case VT_BOOL:
      return &slot.value.boolVal;
    default:
      return nullptr;
  }
}

HRESULT Call(void* instance, int slot, const std::vector<Word>& a) {
  void** table = *static_cast<void***>(instance);
  void* f = table[slot];
  switch (a.size()) {
    case 0:
      return reinterpret_cast<HRESULT (*)(void*)>(f)(instance);
    case 1:
      return reinterpret_cast<HRESULT (*)(void*, Word)>(f)(instance, a[0]);
    case 2:
      return reinterpret_cast<HRESULT (*)(void*, Word, Word)>(f)(instance, a[0], a[1]);
    case 3:
      return reinterpret_cast<HRESULT (*)(void*, Word, Word, Word)>(f)(instance, a[0], a[1], a[2]);
    case 4:
      return reinterpret_cast<HRESULT (*)(void*, Word, Word, Word, Word)>(f)(instance, a[0], a[1], a[2],
                                                                             a[3]);
    case 5:
      return reinterpret_cast<HRESULT (*)(void*, Word, Word, Word, Word, Word)>(f)(instance, a[0], a[1], a[2],
                                                                                   a[3], a[4]);
    case 6:
      return reinterpret_cast<HRESULT (*)(void*, Word, Word, Word, Word, Word, Word)>(f)(
          instance, a[0], a[1], a[2], a[3], a[4], a[5]);
    default:
      return DISP_E_BADPARAMCOUNT;
  }
}

}  // namespace

HRESULT InvokeFunction(void* instance, const Function& function, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError) {
  if (params->cNamedArgs > 0 && !(function.kind == INVOKE_PROPERTYPUT && params->cNamedArgs == 1 &&
                                  params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
    return DISP_E_NONAMEDARGS;
  UINT inputs = 0;
  for (const Param& p : function.params)
    if (!(p.flags & PARAMFLAG_FRETVAL)) ++inputs;
  if (params->cArgs != inputs) return DISP_E_BADPARAMCOUNT;

  std::vector<Slot> slots(function.params.size());
  std::vector<Word> words;
  Slot* retval = nullptr;
  UINT next = 0;  // the next input, first to last
  for (size_t i = 0; i < function.params.size(); ++i) {
    const Param& p = function.params[i];
    if (p.flags & PARAMFLAG_FRETVAL) {
      retval = &slots[i];
      words.push_back(reinterpret_cast<Word>(Address(slots[i], p.vt)));
      continue;
    }
    const UINT index = params->cArgs - 1 - next++;
    if (p.flags & PARAMFLAG_FOUT) {
      // An [out] argument other than the result cannot be written back.
      if (argError) *argError = index;
      return DISP_E_TYPEMISMATCH;
    }
    VARIANT coerced;
    const HRESULT hr = Coerce(params->rgvarg[index], p.vt, coerced);
    if (FAILED(hr)) {
      if (argError) *argError = index;
      return DISP_E_TYPEMISMATCH;
    }
    slots[i].value = coerced;
    words.push_back(
        p.byRef ? reinterpret_cast<Word>(p.vt == VT_VARIANT ? &slots[i].value : Address(slots[i], p.vt))
                : WordOf(slots[i].value));
  }

  SetErrorInfo(0, nullptr);
  const HRESULT hr = Call(instance, function.slot, words);
  if (FAILED(hr)) {
    if (exception) {
      *exception = EXCEPINFO{};
      exception->scode = hr;
      IErrorInfo* info = nullptr;
      if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&exception->bstrSource);
        info->GetDescription(&exception->bstrDescription);
        // The error object stays the thread's for callers that look for it.
        SetErrorInfo(0, info);
        info->Release();
      }
    }
    return DISP_E_EXCEPTION;
  }
  if (result) {
    VariantClear(result);
    if (retval) {
      *result = retval->value;
      VariantInit(&retval->value);
    }
  }
  return S_OK;
}

}  // namespace winsim::com::typelib

// VARIANT life cycle and the type conversions between the simple types.
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <string>

#include <winsim/com.h>
#include <winsim/text.h>

namespace {

// The types VariantChangeType accepts as source and as target. VariantClear takes a wider set.
bool IsSupported(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_UI4:
    case VT_BSTR:
    case VT_BOOL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// A numeric value of a variant as a 64-bit integer, for range checks.
HRESULT ToInteger(const VARIANT& v, long long& out) {
  switch (v.vt) {
    case VT_EMPTY:
      out = 0;
      return S_OK;
    case VT_I4:
      out = v.lVal;
      return S_OK;
    case VT_UI4:
      out = v.ulVal;
      return S_OK;
    case VT_BOOL:
      // True is -1 as a number, matching VARIANT_TRUE.
      out = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_BSTR: {
      // A null BSTR counts as empty text, which then fails as a type mismatch below.
      std::wstring text(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
      const auto first = text.find_first_not_of(L" \t");
      const auto last = text.find_last_not_of(L" \t");
      if (first == std::wstring::npos) return DISP_E_TYPEMISMATCH;
      text = text.substr(first, last - first + 1);
      if (winsim::EqualsNoCase(text, L"True")) {
        out = -1;
        return S_OK;
      }
      if (winsim::EqualsNoCase(text, L"False")) {
        out = 0;
        return S_OK;
      }
      wchar_t* end = nullptr;
      // wcstoll sets errno only on failure, so an old ERANGE would otherwise be mistaken for an
      // overflow.
      errno = 0;
      const long long value = std::wcstoll(text.c_str(), &end, 10);
      // The whole trimmed text must be a decimal number: "12a" stops at the a, and "1.5" at the
      // point. This is checked before the range, so an overlong number followed by letters is a
      // mismatch, not an overflow.
      if (end != text.c_str() + text.size()) return DISP_E_TYPEMISMATCH;
      if (errno == ERANGE) return DISP_E_OVERFLOW;
      out = value;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// On success the caller owns the new BSTR. VT_EMPTY becomes an empty string rather than a null
// one.
HRESULT ToText(const VARIANT& v, USHORT flags, BSTR& out) {
  std::wstring text;
  switch (v.vt) {
    case VT_EMPTY:
      break;
    case VT_I4:
      text = std::to_wstring(v.lVal);
      break;
    case VT_UI4:
      text = std::to_wstring(v.ulVal);
      break;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        text = v.boolVal ? L"True" : L"False";
      else
        text = v.boolVal ? L"-1" : L"0";
      break;
    case VT_BSTR:
      out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
      return out ? S_OK : E_OUTOFMEMORY;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}

// A null interface pointer converts to a null pointer of the other type. Otherwise QueryInterface
// supplies a new reference, which the resulting variant owns.
HRESULT ToInterface(const VARIANT& v, REFIID iid, void** out) {
  if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  IUnknown* unknown = v.vt == VT_UNKNOWN ? v.punkVal : v.pdispVal;
  if (!unknown) {
    *out = nullptr;
    return S_OK;
  }
  return unknown->QueryInterface(iid, out);
}

}  // namespace

// Overwrites without freeing, so it is meant for storage that owns nothing. Use VariantClear for a
// variant that may hold a string or an interface.
void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // The additional types are plain numbers with nothing to free. A type outside both sets is
  // refused and the variant left untouched.
  if (!IsSupported(v->vt) && v->vt != VT_ERROR && v->vt != VT_I2 && v->vt != VT_UI1 && v->vt != VT_UI2 &&
      v->vt != VT_I8 && v->vt != VT_UI8 && v->vt != VT_INT && v->vt != VT_UINT)
    return DISP_E_BADVARTYPE;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
      if (v->punkVal) v->punkVal->Release();
      break;
    case VT_DISPATCH:
      if (v->pdispVal) v->pdispVal->Release();
      break;
    default:
      break;
  }
  // Resetting to VT_EMPTY makes a second clear harmless.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  // Starts as a bitwise copy; the switch then gives it its own string or reference. The old value
  // of dest is cleared only afterwards, so a failed allocation leaves dest intact, and src
  // survives even if dest held the last reference to its owner.
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      if (src->punkVal) src->punkVal->AddRef();
      break;
    case VT_DISPATCH:
      if (src->pdispVal) src->pdispVal->AddRef();
      break;
    default:
      break;
  }
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // Gives back the string or reference just acquired, since dest could not take it.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsSupported(vt) || !IsSupported(src->vt)) return DISP_E_BADVARTYPE;
  // Comes before the VT_NULL test so that VT_NULL to VT_NULL is a copy and not a mismatch.
  if (src->vt == vt) return VariantCopy(dest, src);
  if (src->vt == VT_NULL || vt == VT_NULL) return DISP_E_TYPEMISMATCH;

  // The conversion goes into a local, so dest and src may be the same variant and a failed
  // conversion leaves dest unchanged.
  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_EMPTY:
      break;
    case VT_BSTR:
      hr = ToText(*src, flags, result.bstrVal);
      break;
    case VT_I4:
    case VT_UI4:
    case VT_BOOL: {
      long long value = 0;
      hr = ToInteger(*src, value);
      if (FAILED(hr)) break;
      if (vt == VT_BOOL) {
        // Any nonzero number is true: 5 becomes VARIANT_TRUE, which is -1.
        result.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
      } else if (vt == VT_I4) {
        // Range checks work on the 64-bit value before narrowing: a VT_UI4 of 3000000000 overflows
        // VT_I4.
        if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
          hr = DISP_E_OVERFLOW;
        else
          result.lVal = static_cast<LONG>(value);
      } else {
        // Negative values overflow too, so a true VT_BOOL, read as -1, cannot become VT_UI4.
        if (value < 0 || value > std::numeric_limits<ULONG>::max())
          hr = DISP_E_OVERFLOW;
        else
          result.ulVal = static_cast<ULONG>(value);
      }
      break;
    }
    case VT_UNKNOWN:
      hr = ToInterface(*src, IID_IUnknown, reinterpret_cast<void**>(&result.punkVal));
      break;
    case VT_DISPATCH:
      hr = ToInterface(*src, IID_IDispatch, reinterpret_cast<void**>(&result.pdispVal));
      break;
    default:
      hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

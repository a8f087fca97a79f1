// The compiler's COM support classes: _com_error (a failed HRESULT as an
// exception; not derived from std::exception, as on Windows), _bstr_t,
// _variant_t and the interface smart pointer _com_ptr_t.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <winsim/com.h>

class _bstr_t;

class _com_error {
 public:
  // Takes over the caller's reference of `info` unless `addRef` is set.
  explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
  _com_error(const _com_error& other) noexcept;
  _com_error& operator=(const _com_error& other) noexcept;
  ~_com_error();

  HRESULT Error() const noexcept { return hr_; }
  WORD WCode() const noexcept;
  // The error object, with a reference for the caller; null when there is none.
  IErrorInfo* ErrorInfo() const noexcept;
  // Texts of the error object; empty when there is none.
  _bstr_t Description() const;
  _bstr_t Source() const;
  // The system's text of the HRESULT without its line end, else
  // "IDispatch error #<n>" for dispatch codes, else "Unknown error 0x<HRESULT>".
  const wchar_t* ErrorMessage() const noexcept;

  static HRESULT WCodeToHRESULT(WORD code) noexcept;
  static WORD HRESULTToWCode(HRESULT hr) noexcept;

 private:
  HRESULT hr_;
  IErrorInfo* info_;
  mutable std::wstring message_;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws with the thread's error object when `object` supports error
// information for `iid`.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid);

// A BSTR shared between copies; the narrow (UTF-8) form is made on demand.
class _bstr_t {
 public:
  _bstr_t() noexcept = default;
  _bstr_t(const char* text);
  _bstr_t(const wchar_t* text);
  // Copies `bstr`, or takes it over when `copy` is false.
  _bstr_t(BSTR bstr, bool copy);

  _bstr_t& operator=(const char* text);
  _bstr_t& operator=(const wchar_t* text);
  _bstr_t& operator+=(const _bstr_t& other);
  _bstr_t operator+(const _bstr_t& other) const;

  operator const wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator wchar_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator const char*() const;
  bool operator!() const noexcept { return !data_ || !data_->wide; }
  bool operator==(const _bstr_t& other) const noexcept;
  bool operator!=(const _bstr_t& other) const noexcept { return !(*this == other); }

  unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }
  // A new BSTR for the caller (or the held one itself when `copy` is false).
  BSTR copy(bool copy = true) const;
  void Assign(BSTR bstr);
  void Attach(BSTR bstr);
  BSTR Detach() noexcept;
  // The held BSTR, to be filled by a call; the old text is freed first.
  BSTR* GetAddress();
  BSTR& GetBSTR();

 private:
  struct Data {
    explicit Data(BSTR b) : wide(b) {}
    ~Data() { SysFreeString(wide); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    BSTR wide;
    std::string narrow;
    bool narrowMade = false;
  };
  static std::shared_ptr<Data> Make(BSTR bstr);

  std::shared_ptr<Data> data_;
};

// A VARIANT that clears itself; conversions throw _com_error.
class _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& v);
  _variant_t(const VARIANT* v);
  _variant_t(const _variant_t& v);
  // Copies `v`, or takes over its contents (leaving it empty) when `copy` is false.
  _variant_t(VARIANT& v, bool copy);
  _variant_t(long value, VARTYPE vt = VT_I4);
  _variant_t(unsigned long value);
  _variant_t(bool value) noexcept;
  _variant_t(const wchar_t* text);
  _variant_t(const char* text);
  _variant_t(const _bstr_t& text);
  _variant_t(IDispatch* object, bool addRef = true) noexcept;
  _variant_t(IUnknown* object, bool addRef = true) noexcept;
  ~_variant_t() { VariantClear(this); }

  _variant_t& operator=(const VARIANT& v);
  _variant_t& operator=(const _variant_t& v);

  operator long() const;
  operator unsigned long() const;
  operator bool() const;
  operator _bstr_t() const;
  // References for the caller.
  operator IDispatch*() const;
  operator IUnknown*() const;

  void Clear();
  void Attach(VARIANT& v);
  VARIANT Detach();
  VARIANT& GetVARIANT() noexcept { return *this; }
  // Clears the value and answers its address, to be filled by a call.
  VARIANT* GetAddress();
  // Changes the type in place (or takes `src` converted to `vt`).
  void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);

 private:
  _variant_t Converted(VARTYPE vt) const;
};

template <class Interface, const IID* iid>
struct _com_IIID {
  using Type = Interface;
  static const IID& GetIID() { return *iid; }
};

// Owner of one interface reference. Construction from an interface pointer of
// another type queries for this one.
template <class IIID>
class _com_ptr_t {
 public:
  using Interface = typename IIID::Type;

  _com_ptr_t() noexcept = default;
  _com_ptr_t(std::nullptr_t) noexcept {}
  _com_ptr_t(Interface* p, bool addRef = true) noexcept : p_(p) {
    if (p_ && addRef) p_->AddRef();
  }
  _com_ptr_t(const _com_ptr_t& other) noexcept : _com_ptr_t(other.p_) {}
  _com_ptr_t(_com_ptr_t&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class Other>
  explicit _com_ptr_t(Other* other) {
    if (other) {
      const HRESULT hr = other->QueryInterface(IIID::GetIID(), reinterpret_cast<void**>(&p_));
      if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    }
  }
  // Creates an object of the class.
  explicit _com_ptr_t(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    CreateInstance(clsid, outer, context);
  }
  ~_com_ptr_t() { Release(); }

  _com_ptr_t& operator=(_com_ptr_t other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  _com_ptr_t& operator=(Interface* p) noexcept { return *this = _com_ptr_t(p); }

  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    Release();
    return CoCreateInstance(clsid, outer, context, IIID::GetIID(), reinterpret_cast<void**>(&p_));
  }
  template <class Other>
  HRESULT QueryInterface(REFIID iid, Other*& out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(&out));
  }

  void Attach(Interface* p) noexcept {
    Release();
    p_ = p;
  }
  Interface* Detach() noexcept { return std::exchange(p_, nullptr); }
  void Release() noexcept {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  Interface* GetInterfacePtr() const noexcept { return p_; }
  Interface*& GetInterfacePtr() noexcept { return p_; }

  Interface* operator->() const {
    if (!p_) _com_issue_error(E_POINTER);
    return p_;
  }
  Interface& operator*() const {
    if (!p_) _com_issue_error(E_POINTER);
    return *p_;
  }
  // Releases the held reference and answers the address to fill.
  Interface** operator&() noexcept {
    Release();
    return &p_;
  }
  operator Interface*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  Interface* p_ = nullptr;
};

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) using Interface##Ptr = _com_ptr_t<_com_IIID<Interface, &(iid)>>

_COM_SMARTPTR_TYPEDEF(IUnknown, IID_IUnknown);
_COM_SMARTPTR_TYPEDEF(IDispatch, IID_IDispatch);
_COM_SMARTPTR_TYPEDEF(IErrorInfo, IID_IErrorInfo);
_COM_SMARTPTR_TYPEDEF(ISupportErrorInfo, IID_ISupportErrorInfo);

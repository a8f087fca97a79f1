// The compiler's COM support classes: _com_error, _bstr_t and _variant_t.
#include <cstdio>
#include <cstring>

#include <winsim/comdef.h>
#include <winsim/errortext.h>
#include <winsim/memory.h>
#include <winsim/text.h>

// ---------------------------------------------------------------------------
// _com_error

namespace {

// Dispatch error codes (wCode of EXCEPINFO) travel as FACILITY_ITF HRESULTs from 0x200 on.
constexpr HRESULT kFirstWCodeHresult = static_cast<HRESULT>(0x80040200);
// Equals 0x80040200 + 0xFDFF, so 0xFDFF is the largest code that maps without clamping.
constexpr HRESULT kLastWCodeHresult = static_cast<HRESULT>(0x8004FFFF);

}  // namespace

// With `addRef` false the error takes over the caller's reference; the destructor releases it
// either way.
_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept : hr_(hr), info_(info) {
  if (info_ && addRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& other) noexcept : hr_(other.hr_), info_(other.info_) {
  if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
  if (this != &other) {
    // The new object is referenced before the old one is released, since both errors may share it.
    // The cached message is dropped because it describes the old HRESULT.
    if (other.info_) other.info_->AddRef();
    if (info_) info_->Release();
    hr_ = other.hr_;
    info_ = other.info_;
    message_.clear();
  }
  return *this;
}

_com_error::~_com_error() {
  if (info_) info_->Release();
}

// Code 5 becomes 0x80040205. Codes from 0xFE00 up would leave the range, so they all become its
// last value.
HRESULT _com_error::WCodeToHRESULT(WORD code) noexcept {
  return code >= 0xFE00 ? kLastWCodeHresult : kFirstWCodeHresult + code;
}

// Zero means either outside the range or 0x80040200 itself, so the two cannot be told apart.
WORD _com_error::HRESULTToWCode(HRESULT hr) noexcept {
  return (hr >= kFirstWCodeHresult && hr <= kLastWCodeHresult) ? static_cast<WORD>(hr - kFirstWCodeHresult)
                                                               : 0;
}

WORD _com_error::WCode() const noexcept {
  return HRESULTToWCode(hr_);
}

// The caller receives its own reference and must release it.
IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (info_) info_->AddRef();
  return info_;
}

// The BSTR from GetDescription belongs to the caller, so the wrapper adopts it without copying.
// Without an error object the result is a null string.
_bstr_t _com_error::Description() const {
  BSTR text = nullptr;
  if (info_) info_->GetDescription(&text);
  return _bstr_t(text, false);
}

_bstr_t _com_error::Source() const {
  BSTR text = nullptr;
  if (info_) info_->GetSource(&text);
  return _bstr_t(text, false);
}

// The text is built on the first call and kept in `message_`, so the pointer stays valid until
// this error is assigned to or destroyed.
const wchar_t* _com_error::ErrorMessage() const noexcept {
  if (!message_.empty()) return message_.c_str();
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr_), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
      0, nullptr);
  if (length > 0 && buffer) {
    message_.assign(buffer, length);
    while (!message_.empty() && (message_.back() == L'\n' || message_.back() == L'\r')) message_.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (message_.empty()) {
    char text[64];
    // No system text was found: 0x80040205 gives "IDispatch error #5", and values without a
    // dispatch code show the HRESULT in hex.
    if (WCode() != 0)
      std::snprintf(text, sizeof(text), "IDispatch error #%u", static_cast<unsigned>(WCode()));
    else
      std::snprintf(text, sizeof(text), "Unknown error 0x%08X", static_cast<unsigned>(hr_));
    message_ = winsim::FromUtf8(text);
  }
  return message_.c_str();
}

void _com_issue_error(HRESULT hr) {
  throw _com_error(hr);
}

void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid) {
  IErrorInfo* info = nullptr;
  ISupportErrorInfo* support = nullptr;
  if (object &&
      SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
    // The thread's error object is fetched only if `object` vouches for `iid`; otherwise it could
    // stem from an unrelated call.
    if (support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
    support->Release();
  }
  throw _com_error(hr, info);
}

// ---------------------------------------------------------------------------
// _bstr_t

std::shared_ptr<_bstr_t::Data> _bstr_t::Make(BSTR bstr) {
  return std::make_shared<Data>(bstr);
}

namespace {

BSTR AllocateOrThrow(const std::wstring& text) {
  BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!bstr) _com_issue_error(E_OUTOFMEMORY);
  return bstr;
}

}  // namespace

_bstr_t::_bstr_t(const char* text) {
  // Null text leaves `data_` empty, which is distinct from holding an empty string.
  if (text) data_ = Make(AllocateOrThrow(winsim::FromUtf8(text)));
}

_bstr_t::_bstr_t(const wchar_t* text) {
  if (text) data_ = Make(AllocateOrThrow(text));
}

// With `copy` false this object becomes the owner and the caller must not free `bstr`. The copying
// path uses the stored length, so embedded nulls survive.
_bstr_t::_bstr_t(BSTR bstr, bool copy) {
  if (!bstr) return;
  if (copy) {
    BSTR duplicate = SysAllocStringLen(bstr, SysStringLen(bstr));
    if (!duplicate) _com_issue_error(E_OUTOFMEMORY);
    data_ = Make(duplicate);
  } else {
    data_ = Make(bstr);
  }
}

_bstr_t& _bstr_t::operator=(const char* text) {
  // The temporary is complete before the old string is let go, so `text` may point into this very
  // string.
  return *this = _bstr_t(text);
}

_bstr_t& _bstr_t::operator=(const wchar_t* text) {
  return *this = _bstr_t(text);
}

_bstr_t& _bstr_t::operator+=(const _bstr_t& other) {
  return *this = *this + other;
}

// A null operand counts as empty text, and the result is an allocated string even when both
// operands are null.
_bstr_t _bstr_t::operator+(const _bstr_t& other) const {
  std::wstring joined(static_cast<const wchar_t*>(*this) ? static_cast<const wchar_t*>(*this) : L"",
                      length());
  joined.append(static_cast<const wchar_t*>(other) ? static_cast<const wchar_t*>(other) : L"",
                other.length());
  return _bstr_t(AllocateOrThrow(joined), false);
}

_bstr_t::operator const char*() const {
  if (!data_ || !data_->wide) return nullptr;
  // The UTF-8 form is made once and kept in the shared data, so copies of this string reuse it and
  // the pointer lives as long as that data.
  if (!data_->narrowMade) {
    data_->narrow = winsim::ToUtf8(std::wstring_view(data_->wide, SysStringLen(data_->wide)));
    data_->narrowMade = true;
  }
  return data_->narrow.c_str();
}

// Compares by length rather than up to the first null, and treats null and empty strings as equal.
bool _bstr_t::operator==(const _bstr_t& other) const noexcept {
  const std::wstring_view a(data_ && data_->wide ? data_->wide : L"", length());
  const std::wstring_view b(other.data_ && other.data_->wide ? other.data_->wide : L"", other.length());
  return a == b;
}

BSTR _bstr_t::copy(bool copy) const {
  if (!data_ || !data_->wide) return nullptr;
  // This pointer is only borrowed: it stays owned by the shared data and must not be freed. The
  // duplicate below belongs to the caller.
  if (!copy) return data_->wide;
  BSTR duplicate = SysAllocStringLen(data_->wide, length());
  if (!duplicate) _com_issue_error(E_OUTOFMEMORY);
  return duplicate;
}

void _bstr_t::Assign(BSTR bstr) {
  *this = _bstr_t(bstr, true);
}

void _bstr_t::Attach(BSTR bstr) {
  *this = _bstr_t(bstr, false);
}

BSTR _bstr_t::Detach() noexcept {
  if (!data_) return nullptr;
  BSTR bstr = nullptr;
  // A sole owner hands over its own block; when other strings share it they must keep it, so the
  // caller gets a duplicate.
  if (data_.use_count() == 1) {
    bstr = std::exchange(data_->wide, nullptr);
  } else {
    bstr = SysAllocStringLen(data_->wide, length());
  }
  data_.reset();
  return bstr;
}

BSTR* _bstr_t::GetAddress() {
  // Meant for output parameters: a fresh holder means that strings sharing the old data keep their
  // text, and whatever is written through the pointer is owned here.
  data_ = Make(nullptr);
  return &data_->wide;
}

// Unlike GetAddress this keeps the current data, so a write through the reference is seen by every
// string that shares it.
BSTR& _bstr_t::GetBSTR() {
  if (!data_) data_ = Make(nullptr);
  return data_->wide;
}

// ---------------------------------------------------------------------------
// _variant_t

namespace {

void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

}  // namespace

_variant_t::_variant_t(const VARIANT& v) {
  // VariantCopy clears its destination first, so the variant must be a valid empty one before the
  // copy.
  VariantInit(this);
  Check(VariantCopy(this, &v));
}

_variant_t::_variant_t(const VARIANT* v) {
  VariantInit(this);
  if (!v) _com_issue_error(E_POINTER);
  Check(VariantCopy(this, v));
}

_variant_t::_variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}

_variant_t::_variant_t(VARIANT& v, bool copy) {
  VariantInit(this);
  if (copy) {
    Check(VariantCopy(this, &v));
  } else {
    // The raw bits move over and the source is emptied without being cleared, leaving one owner
    // for any string or interface.
    static_cast<VARIANT&>(*this) = v;
    VariantInit(&v);
  }
}

_variant_t::_variant_t(long value, VARTYPE vt) {
  VariantInit(this);
  // Only types that fit a long are accepted. For VT_BOOL any nonzero value is normalised, so 5 is
  // stored as VARIANT_TRUE (-1).
  if (vt != VT_I4 && vt != VT_ERROR && vt != VT_BOOL) _com_issue_error(E_INVALIDARG);
  this->vt = vt;
  if (vt == VT_BOOL)
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  else
    lVal = static_cast<LONG>(value);
}

_variant_t::_variant_t(unsigned long value) {
  VariantInit(this);
  vt = VT_UI4;
  ulVal = static_cast<ULONG>(value);
}

_variant_t::_variant_t(bool value) noexcept {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(const wchar_t* text) {
  VariantInit(this);
  bstrVal = SysAllocString(text ? text : L"");
  if (!bstrVal) _com_issue_error(E_OUTOFMEMORY);
  // The type is set only after the allocation succeeded, so VT_BSTR never goes with a failed one.
  // Null text becomes an empty string.
  vt = VT_BSTR;
}

_variant_t::_variant_t(const char* text)
    : _variant_t(static_cast<const wchar_t*>(_bstr_t(text ? text : ""))) {}

_variant_t::_variant_t(const _bstr_t& text) {
  VariantInit(this);
  bstrVal = text.copy();
  // A null _bstr_t copies as null, so it is replaced by an empty string here.
  if (!bstrVal) bstrVal = SysAllocString(L"");
  if (!bstrVal) _com_issue_error(E_OUTOFMEMORY);
  vt = VT_BSTR;
}

// With `addRef` false the variant takes over the caller's reference.
_variant_t::_variant_t(IDispatch* object, bool addRef) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object && addRef) object->AddRef();
}

_variant_t::_variant_t(IUnknown* object, bool addRef) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = object;
  if (object && addRef) object->AddRef();
}

_variant_t& _variant_t::operator=(const VARIANT& v) {
  Check(VariantCopy(this, &v));
  return *this;
}

_variant_t& _variant_t::operator=(const _variant_t& v) {
  return *this = static_cast<const VARIANT&>(v);
}

// Converts into a new variant and leaves this one unchanged; a failed conversion throws
// _com_error. The operators below call it only when the type differs.
_variant_t _variant_t::Converted(VARTYPE type) const {
  _variant_t result;
  Check(VariantChangeType(&result, this, 0, type));
  return result;
}

_variant_t::operator long() const {
  return vt == VT_I4 ? lVal : Converted(VT_I4).lVal;
}

_variant_t::operator unsigned long() const {
  return vt == VT_UI4 ? ulVal : Converted(VT_UI4).ulVal;
}

_variant_t::operator bool() const {
  return (vt == VT_BOOL ? boolVal : Converted(VT_BOOL).boolVal) != 0;
}

_variant_t::operator _bstr_t() const {
  if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
  _variant_t text = Converted(VT_BSTR);
  return _bstr_t(text.bstrVal, true);
}

_variant_t::operator IDispatch*() const {
  _variant_t object = vt == VT_DISPATCH ? *this : Converted(VT_DISPATCH);
  // The local variant releases its reference on return, so this one is added for the caller, who
  // must release it.
  if (object.pdispVal) object.pdispVal->AddRef();
  return object.pdispVal;
}

_variant_t::operator IUnknown*() const {
  _variant_t object = vt == VT_UNKNOWN ? *this : Converted(VT_UNKNOWN);
  if (object.punkVal) object.punkVal->AddRef();
  return object.punkVal;
}

void _variant_t::Clear() {
  Check(VariantClear(this));
}

void _variant_t::Attach(VARIANT& v) {
  // The old content is released before the bits of `v` are taken over; `v` ends empty.
  Clear();
  static_cast<VARIANT&>(*this) = v;
  VariantInit(&v);
}

VARIANT _variant_t::Detach() {
  VARIANT v = *this;
  // Resets the type without freeing anything, because the returned copy now owns the content and
  // the caller must clear it.
  VariantInit(this);
  return v;
}

VARIANT* _variant_t::GetAddress() {
  // Clearing first keeps a callee that overwrites the variant from leaking the old content.
  Clear();
  return this;
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* src) {
  // Without `src` the variant is converted in place.
  Check(VariantChangeType(this, src ? src : this, 0, type));
}

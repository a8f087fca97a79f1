// Error objects: the per-thread error information of the last failed call.
#include <string>

#include <winsim/com.h>

namespace {

// Keeps one error object per thread and supplies the object that carries its texts. A caller makes
// one with CreateErrorInfo, fills it through the setters and hands it to SetErrorInfo;
// GetErrorInfo on the same thread then takes it out of the slot. The slot owns one reference to
// what it holds.
thread_local IErrorInfo* t_errorInfo = nullptr;

BSTR Copy(const std::wstring& text) {
  // The explicit length keeps embedded null characters, and an empty text still yields a non-null
  // BSTR, so Out can take null to mean a failed allocation.
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

class ErrorObject final : public winsim::com::Object<IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return Out(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return Out(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return Out(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return In(source, source_); }
  HRESULT SetDescription(LPOLESTR description) override { return In(description, description_); }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return In(helpFile, helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  static HRESULT Out(const std::wstring& value, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = Copy(value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT In(LPOLESTR text, std::wstring& value) {
    // Null clears the field, since a wstring cannot be assigned from a null pointer.
    value = text ? text : L"";
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  std::wstring source_;
  std::wstring description_;
  std::wstring helpFile_;
  DWORD helpContext_ = 0;
};

}  // namespace

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved) return E_INVALIDARG;
  // The new reference is taken before the old one goes, so setting the object already in the slot
  // cannot destroy it.
  if (info) info->AddRef();
  IErrorInfo* previous = t_errorInfo;
  t_errorInfo = info;
  if (previous) previous->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (reserved || !info) return E_INVALIDARG;
  *info = t_errorInfo;
  // The slot's reference passes to the caller without an AddRef, so a second call gives null and
  // S_FALSE.
  t_errorInfo = nullptr;
  return *info ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = new ErrorObject;
  return S_OK;
}

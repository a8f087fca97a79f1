// Proxies of a local server's class object and objects.
#include "proxies.h"

#include <unistd.h>

#include <cwchar>
#include <optional>
#include <vector>

#include <winsim/oleauto.h>

#include "class_registry.h"
#include "typelib_objects.h"
#include "wire.h"

namespace winsim::com {
namespace {

BSTR AllocText(const std::wstring& text) {
  return text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void SetThreadErrorInfo(const GUID& guid, const std::wstring& source, const std::wstring& description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  create->SetGUID(guid);
  create->SetSource(const_cast<LPOLESTR>(source.c_str()));
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// The type information of the class's default interface, from the type
// library that the class's "TypeLib" and "Version" keys name; null when
// there is none.
ITypeInfo* RegisteredTypeInfo(REFCLSID clsid) {
  for (const REGSAM view : registry::ViewsOf(0)) {
    const auto libid = registry::ClassString(clsid, L"\\TypeLib", nullptr, false, view);
    GUID guid{};
    if (!libid || FAILED(CLSIDFromString(libid->c_str(), &guid))) continue;
    const std::wstring version =
        registry::ClassString(clsid, L"\\Version", nullptr, false, view).value_or(L"1.0");
    unsigned major = 1, minor = 0;
    std::swscanf(version.c_str(), L"%x.%x", &major, &minor);
    ITypeLib* lib = nullptr;
    if (FAILED(LoadRegTypeLib(guid, static_cast<WORD>(major), static_cast<WORD>(minor), 0, &lib))) continue;
    ITypeInfo* coclass = nullptr;
    ITypeInfo* result = nullptr;
    if (SUCCEEDED(lib->GetTypeInfoOfGuid(clsid, &coclass))) {
      TYPEATTR* attr = nullptr;
      if (SUCCEEDED(coclass->GetTypeAttr(&attr))) {
        for (UINT i = 0; i < attr->cImplTypes && !result; ++i) {
          INT flags = 0;
          HREFTYPE ref = 0;
          if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) && (flags & IMPLTYPEFLAG_FDEFAULT) &&
              SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)))
            coclass->GetRefTypeInfo(ref, &result);
        }
        coclass->ReleaseTypeAttr(attr);
      }
      coclass->Release();
    }
    lib->Release();
    if (result) return result;
  }
  return nullptr;
}

// The declared types of the inputs of member `id` called with `flags`;
// nothing when the type information has no such member.
std::optional<std::vector<VARTYPE>> InputTypes(ITypeInfo* info, DISPID id, WORD flags) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return std::nullopt;
  std::optional<std::vector<VARTYPE>> types;
  for (UINT i = 0; i < attr->cFuncs && !types; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    if (desc->memid == id && (desc->invkind & flags)) {
      types.emplace();
      for (SHORT p = 0; p < desc->cParams; ++p) {
        const ELEMDESC& param = desc->lprgelemdescParam[p];
        if (param.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) continue;
        types->push_back(param.tdesc.vt == VT_PTR ? static_cast<VARTYPE>(VT_VARIANT) : param.tdesc.vt);
      }
    }
    info->ReleaseFuncDesc(desc);
  }
  info->ReleaseTypeAttr(attr);
  return types;
}

class RemoteObject final : public Object<IDispatch> {
 public:
  RemoteObject(std::shared_ptr<Channel> channel, std::uint64_t id, ITypeInfo* info)
      : channel_(std::move(channel)), id_(id), info_(info) {}

  HRESULT Ping() {
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Ping));
    return channel_->Call(request.Bytes()) ? S_OK : RPC_E_SERVER_UNAVAILABLE;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = info_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (!info_ || index != 0) return DISP_E_BADINDEX;
    info_->AddRef();
    *info = info_;
    return S_OK;
  }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    // Names come from the type information where the class has a registered library.
    if (info_) return info_->GetIDsOfNames(names, count, ids);
    if (count > wire::kMaxArguments) return E_INVALIDARG;
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::GetIDsOfNames));
    request.U64(id_);
    request.U32(count);
    for (UINT i = 0; i < count; ++i) request.Text(names[i] ? std::wstring(names[i]) : std::wstring());
    const auto reply = channel_->Call(request.Bytes());
    if (!reply) return RPC_E_SERVER_UNAVAILABLE;
    wire::Reader answer(*reply);
    const HRESULT hr = static_cast<HRESULT>(answer.U32());
    for (UINT i = 0; i < count; ++i) ids[i] = static_cast<DISPID>(answer.U32());
    return answer.AtEnd() ? hr : RPC_E_SERVER_UNAVAILABLE;
  }

  HRESULT Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    if (!params) return E_INVALIDARG;
    if (params->cArgs > wire::kMaxArguments || params->cNamedArgs > params->cArgs ||
        (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    // With type information the arguments travel as the declared types.
    std::vector<VARIANT> coerced;
    struct Clear {
      std::vector<VARIANT>& values;
      ~Clear() {
        for (VARIANT& v : values) VariantClear(&v);
      }
    } clear{coerced};
    DISPPARAMS typed = *params;
    if (info_ && params->cNamedArgs == 0) {
      const auto types = InputTypes(info_, dispid, flags);
      if (!types) return DISP_E_MEMBERNOTFOUND;
      if (types->size() != params->cArgs) return DISP_E_BADPARAMCOUNT;
      coerced.resize(params->cArgs);
      for (VARIANT& v : coerced) VariantInit(&v);
      for (UINT i = 0; i < params->cArgs; ++i) {
        // Arguments come last to first.
        const VARTYPE vt = (*types)[params->cArgs - 1 - i];
        if (FAILED(typelib::CoerceArgument(params->rgvarg[i], vt, coerced[i]))) {
          if (argError) *argError = i;
          return DISP_E_TYPEMISMATCH;
        }
      }
      typed.rgvarg = coerced.data();
    }
    params = &typed;
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
    request.U64(id_);
    request.U32(static_cast<std::uint32_t>(dispid));
    request.U16(flags);
    request.U32(lcid);
    request.U32(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      if (FAILED(request.Variant(params->rgvarg[i]))) {
        if (argError) *argError = i;
        return DISP_E_BADVARTYPE;
      }
    }
    request.U32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      request.U32(static_cast<std::uint32_t>(params->rgdispidNamedArgs[i]));
    request.U8(result ? 1 : 0);
    const auto reply = channel_->Call(request.Bytes());
    if (!reply) return RPC_E_SERVER_UNAVAILABLE;

    wire::Reader answer(*reply);
    const HRESULT hr = static_cast<HRESULT>(answer.U32());
    VARIANT value;
    VariantInit(&value);
    if (answer.U8() != 0) answer.Variant(value);
    const UINT badArgument = answer.U32();
    const SCODE scode = static_cast<SCODE>(answer.U32());
    const WORD wCode = answer.U16();
    const std::wstring source = answer.Text();
    const std::wstring description = answer.Text();
    const bool hasErrorInfo = answer.U8() != 0;
    const GUID errorGuid = answer.Guid();
    const std::wstring errorSource = answer.Text();
    const std::wstring errorDescription = answer.Text();
    if (!answer.AtEnd()) {
      VariantClear(&value);
      return RPC_E_SERVER_UNAVAILABLE;
    }
    if (result) {
      VariantClear(result);
      *result = value;
    } else {
      VariantClear(&value);
    }
    if (argError && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)) *argError = badArgument;
    if (exception && hr == DISP_E_EXCEPTION) {
      *exception = EXCEPINFO{};
      exception->wCode = wCode;
      exception->scode = scode;
      exception->bstrSource = AllocText(source);
      exception->bstrDescription = AllocText(description);
    }
    if (hasErrorInfo) SetThreadErrorInfo(errorGuid, errorSource, errorDescription);
    return hr;
  }

 private:
  ~RemoteObject() override {
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Release));
    request.U64(id_);
    channel_->Call(request.Bytes());
    if (info_) info_->Release();
  }

  std::shared_ptr<Channel> channel_;
  const std::uint64_t id_;
  ITypeInfo* const info_;  // owned; null without a registered library
};

class RemoteFactory final : public Object<IClassFactory> {
 public:
  RemoteFactory(std::shared_ptr<Channel> channel, REFCLSID clsid)
      : channel_(std::move(channel)), clsid_(clsid) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Objects travel as IDispatch only.
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::CreateInstance));
    request.Guid(clsid_);
    request.Guid(iid);
    const auto reply = channel_->Call(request.Bytes());
    if (!reply) return RPC_E_SERVER_UNAVAILABLE;
    wire::Reader answer(*reply);
    const HRESULT hr = static_cast<HRESULT>(answer.U32());
    if (FAILED(hr)) return answer.AtEnd() ? hr : RPC_E_SERVER_UNAVAILABLE;
    const std::uint64_t id = answer.U64();
    if (!answer.AtEnd()) return RPC_E_SERVER_UNAVAILABLE;
    return Give(new RemoteObject(channel_, id, RegisteredTypeInfo(clsid_)), iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<Channel> channel_;
  const CLSID clsid_;
};

}  // namespace

Channel::~Channel() {
  ::close(fd_);
}

std::optional<std::string> Channel::Call(const std::string& request) {
  std::lock_guard lock(mutex_);
  if (broken_) return std::nullopt;
  std::optional<std::string> reply;
  if (wire::Send(fd_, request)) reply = wire::Receive(fd_);
  if (!reply) broken_ = true;
  return reply;
}

IClassFactory* MakeRemoteFactory(std::shared_ptr<Channel> channel, REFCLSID clsid) {
  return new RemoteFactory(std::move(channel), clsid);
}

HRESULT PingRemote(IUnknown* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  return remote ? remote->Ping() : S_OK;
}

}  // namespace winsim::com

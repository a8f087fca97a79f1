// Proxies of a local server's class object and objects.
#include "proxies.h"

#include <unistd.h>

#include <vector>

#include "wire.h"

namespace winsim::com {
namespace {

// Empty text becomes a null BSTR, which COM code reads as an empty string. The caller owns the
// returned string.
BSTR AllocText(const std::wstring& text) {
  return text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Builds a COM error object from the texts and makes it the thread's current error info.
// SetErrorInfo keeps its own reference, so both local ones are released. If the object can't be
// created, the thread's error info stays as it was.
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

class RemoteObject final : public Object<IDispatch> {
 public:
  RemoteObject(std::shared_ptr<Channel> channel, std::uint64_t id) : channel_(std::move(channel)), id_(id) {}

  // Sends the op byte alone, without id_, and never reads the reply: any answer shows that the
  // channel still works.
  HRESULT Ping() {
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Ping));
    return channel_->Call(request.Bytes()) ? S_OK : RPC_E_SERVER_UNAVAILABLE;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    if (count > wire::kMaxArguments) return E_INVALIDARG;
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::GetIDsOfNames));
    request.U64(id_);
    request.U32(count);
    // A null name travels as empty text, so the number of texts still matches the count sent
    // before them.
    for (UINT i = 0; i < count; ++i) request.Text(names[i] ? std::wstring(names[i]) : std::wstring());
    const auto reply = channel_->Call(request.Bytes());
    if (!reply) return RPC_E_SERVER_UNAVAILABLE;
    wire::Reader answer(*reply);
    const HRESULT hr = static_cast<HRESULT>(answer.U32());
    // The ids are read whatever hr is, so the reply must carry `count` of them on failure too. A
    // lookup that resolves just some names can thus still hand back those ids.
    for (UINT i = 0; i < count; ++i) ids[i] = static_cast<DISPID>(answer.U32());
    return answer.AtEnd() ? hr : RPC_E_SERVER_UNAVAILABLE;
  }

  // Packs the call into one request and reads the reply's fields in a fixed order, each of them
  // present whatever hr is. The result, the exception and the thread's error info are touched only
  // after the whole reply has been accepted.
  HRESULT Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    if (!params) return E_INVALIDARG;
    if (params->cArgs > wire::kMaxArguments || params->cNamedArgs > params->cArgs ||
        (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
      return E_INVALIDARG;
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
    request.U64(id_);
    request.U32(static_cast<std::uint32_t>(dispid));
    request.U16(flags);
    request.U32(lcid);
    request.U32(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      // Arguments keep the order of rgvarg, which by IDispatch convention is last argument first,
      // so i is already the index that argError expects.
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
    // Leftover bytes mean that the reply doesn't have the expected shape. The value may already
    // own a string or an object by then, so it is cleared before leaving.
    if (!answer.AtEnd()) {
      VariantClear(&value);
      return RPC_E_SERVER_UNAVAILABLE;
    }
    // The caller's variant must be initialised, because its old content is freed first. The plain
    // assignment then passes ownership on, so `value` must not be cleared on this path.
    if (result) {
      VariantClear(result);
      *result = value;
    } else {
      VariantClear(&value);
    }
    if (argError && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)) *argError = badArgument;
    // The caller takes over the two strings. The old content of the structure is overwritten
    // without being freed.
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
  // Tells the server that id_ is no longer used. A destructor can't report failure, so the reply
  // is ignored, but the call still waits for it unless the channel is already broken.
  ~RemoteObject() override {
    wire::Writer request;
    request.U8(static_cast<std::uint8_t>(wire::Op::Release));
    request.U64(id_);
    channel_->Call(request.Bytes());
  }

  std::shared_ptr<Channel> channel_;
  const std::uint64_t id_;
};

// Hands its channel on to each object it creates, so the socket stays open while the factory or
// one of those objects lives.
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
    // A failure reply ends right after the HRESULT; only a successful one carries an object id.
    if (FAILED(hr)) return answer.AtEnd() ? hr : RPC_E_SERVER_UNAVAILABLE;
    const std::uint64_t id = answer.U64();
    if (!answer.AtEnd()) return RPC_E_SERVER_UNAVAILABLE;
    return Give(new RemoteObject(channel_, id), iid, object);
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

// The lock spans both send and receive, so each caller gets the reply to its own request and other
// threads wait. After one failed exchange the channel stays broken for good, because a late reply
// could otherwise be taken for the answer to the next request.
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

// A null pointer or a remote class object fails the cast as well and gives S_OK without any
// traffic.
HRESULT PingRemote(IUnknown* object) {
  auto* remote = dynamic_cast<RemoteObject*>(object);
  return remote ? remote->Ping() : S_OK;
}

}  // namespace winsim::com

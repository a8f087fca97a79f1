/*
 * Serves the application's automation object to late-bound clients. A client turns a method name
 * into an id with GetIDsOfNames and passes it to Invoke, which picks the method by id and has
 * Argument convert each parameter. Each object holds its own copy of the settings and events,
 * handed on by the factory. It counts itself as a reference of the server process from constructor
 * to destructor, and the last one to go fires `released`.
 */
#include "WndInfoStorageObject.h"

#include <string>

#include <winsim/errors.h>
#include <winsim/oleauto.h>
#include <winsim/text.h>

#include "InstanceData.h"
#include "integration/WndInfoStorage.h"

namespace QuorvelApp {
namespace {

constexpr DISPID kGetAppInstanceDataId = 23;
constexpr DISPID kStopUserAppsId = 29;
constexpr DISPID kRescanPluginsId = 30;
constexpr wchar_t kInstanceKey[] = L"Quorvel MDI-APP";

// The argument at `index` (arguments come last to first) as `vt`.
HRESULT Argument(const DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT& out) {
  // Initialized before any check, so the caller may clear `out` even after a failure.
  VariantInit(&out);
  if (!params || index >= params->cArgs) return DISP_E_BADPARAMCOUNT;
  // With two arguments, index 0 reads rgvarg[1] and index 1 reads rgvarg[0].
  return VariantChangeType(&out, &params->rgvarg[params->cArgs - 1 - index], 0, vt);
}

class WndInfoStorage final : public winsim::com::Object<IDispatch> {
 public:
  WndInfoStorage(const AppSettings& settings, ServerEvents events)
      : settings_(settings), events_(std::move(events)) {
    CoAddRefServerProcess();
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Only the first name is a method; further names would be those of parameters, which are not
      // offered by name and make the call answer DISP_E_UNKNOWNNAME.
      ids[i] = i == 0 ? IdOf(names[i]) : DISPID_UNKNOWN;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    switch (id) {
      case kGetAppInstanceDataId:
        return GetAppInstanceData(params, result);
      case kStopUserAppsId:
        // Checked here as well as in IdOf, because a client may call by a known id without asking
        // for the name first.
        return settings_.offersStop ? StopUserApps(params) : DISP_E_MEMBERNOTFOUND;
      case kRescanPluginsId:
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~WndInfoStorage() override {
    // The call returns the references left. Zero means that no object and no window holds the
    // server any more, so the program may end.
    if (CoReleaseServerProcess() == 0 && events_.released) events_.released();
  }

  DISPID IdOf(const wchar_t* name) const {
    if (!name) return DISPID_UNKNOWN;
    if (winsim::EqualsNoCase(name, WSLib::kGetAppInstanceData)) return kGetAppInstanceDataId;
    if (winsim::EqualsNoCase(name, WSLib::kRescanPlugins)) return kRescanPluginsId;
    if (settings_.offersStop && winsim::EqualsNoCase(name, WSLib::kStopUserApps)) return kStopUserAppsId;
    return DISPID_UNKNOWN;
  }

  // The second argument must convert to an integer, but its value does not affect the answer.
  // `key` owns a string and is cleared on each path; an integer needs no clearing.
  HRESULT GetAppInstanceData(const DISPPARAMS* params, VARIANT* result) const {
    VARIANT key, processId;
    HRESULT hr = Argument(params, 0, VT_BSTR, key);
    if (SUCCEEDED(hr)) hr = Argument(params, 1, VT_I4, processId);
    if (FAILED(hr)) {
      VariantClear(&key);
      return hr;
    }
    const bool known = key.bstrVal && winsim::EqualsNoCase(key.bstrVal, kInstanceKey);
    VariantClear(&key);
    if (!known) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // A caller that does not want the value passes null. Otherwise it gets a new string, which it
    // must free.
    if (result) {
      const std::wstring data = InstanceData(settings_.hibernated);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocStringLen(data.data(), static_cast<UINT>(data.size()));
    }
    return S_OK;
  }

  HRESULT StopUserApps(const DISPPARAMS* params) {
    VARIANT carefully, timeout;
    HRESULT hr = Argument(params, 0, VT_BOOL, carefully);
    if (SUCCEEDED(hr)) hr = Argument(params, 1, VT_I4, timeout);
    if (FAILED(hr)) return hr;
    // A forced stop ignores the configured answer. The timeout only has to convert to an integer;
    // nothing waits for it.
    const HRESULT answer = carefully.boolVal == VARIANT_FALSE ? S_OK : settings_.carefulStopAnswer;
    // The program's `close` only posts a message to its window, so this call can still return its
    // answer before the window closes.
    if (SUCCEEDED(answer) && settings_.exitOnStop && events_.close) events_.close();
    return answer;
  }

  const AppSettings settings_;
  const ServerEvents events_;
};

// Hands its settings and events to each object it creates. It takes no reference of the server
// process itself, so a registered factory alone does not keep the program running.
class Factory final : public winsim::com::Object<IClassFactory> {
 public:
  Factory(const AppSettings& settings, ServerEvents events)
      : settings_(settings), events_(std::move(events)) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return winsim::com::Give(new WndInfoStorage(settings_, events_), iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  const AppSettings settings_;
  const ServerEvents events_;
};

}  // namespace

// The caller holds the returned reference and releases it once the factory is registered.
IClassFactory* CreateWndInfoStorageFactory(const AppSettings& settings, ServerEvents events) {
  return new Factory(settings, std::move(events));
}

}  // namespace QuorvelApp

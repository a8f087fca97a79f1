// A local COM server for the tests of out-of-process COM (see
// winsim/testing/com_server.h), and a client that holds one of its objects.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/process.h>
#include <winsim/registrar.h>
#include <winsim/sync.h>
#include <winsim/testing/com_server.h>
#include <winsim/text.h>
#include <winsim/user.h>

namespace {

// Set in Serve before the class is registered, so it is valid by the time an object can be made.
// Objects post to this thread to wake or end its message loop.
DWORD g_mainThread = 0;
std::atomic<bool> g_modalEnded{false};

struct Member {
  const wchar_t* name;
  DISPID id;
};
// The ids are the case labels in TestObject::Invoke; a change here needs the same change there.
constexpr Member kMembers[] = {
    {L"Echo", 1},         {L"Add", 2},       {L"OnMainThread", 3}, {L"Fail", 4}, {L"WaitInModalLoop", 5},
    {L"EndModalLoop", 6}, {L"ProcessId", 7}, {L"Elevated", 8}};

// The caller passes a null result when it wants no value, so the setters then do nothing.
void SetBool(VARIANT* result, bool value) {
  if (!result) return;
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetLong(VARIANT* result, LONG value) {
  if (!result) return;
  result->vt = VT_I4;
  result->lVal = value;
}

// Converts the argument at `index`, counted from the left, to type `vt`. With two arguments, index
// 0 reads rgvarg[1] and index 1 reads rgvarg[0]. `out` is initialised before the count is checked,
// so it is a valid empty variant on that failure too; after success the caller owns what it holds.
HRESULT Argument(DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT& out) {
  VariantInit(&out);
  if (index >= params->cArgs) return DISP_E_BADPARAMCOUNT;
  // Arguments come last to first.
  return VariantChangeType(&out, &params->rgvarg[params->cArgs - 1 - index], 0, vt);
}

// The server's one kind of object, whose lifetime is also the server's. Each one counts towards
// the process from constructor to destructor, and the last to go ends the main thread's message
// loop in Serve.
class TestObject final : public winsim::com::Object<IDispatch> {
 public:
  TestObject() { CoAddRefServerProcess(); }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    // Only names[0] can be a member; the names after it would be argument names, which no member
    // has. Asking for "Add" and "x" gives the ids 2 and DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME as
    // the answer.
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const Member& member : kMembers)
        if (i == 0 && winsim::EqualsNoCase(names[i], member.name)) ids[i] = member.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    switch (id) {
      case 1: {
        VARIANT text;
        const HRESULT hr = Argument(params, 0, VT_BSTR, text);
        if (FAILED(hr)) return hr;
        // The plain copy hands the string over to the caller, so it must not be cleared here;
        // without a result nobody else would free it.
        if (result)
          *result = text;
        else
          VariantClear(&text);
        return S_OK;
      }
      case 2: {
        VARIANT a, b;
        HRESULT hr = Argument(params, 0, VT_I4, a);
        if (SUCCEEDED(hr)) hr = Argument(params, 1, VT_I4, b);
        if (FAILED(hr)) return hr;
        SetLong(result, a.lVal + b.lVal);
        return S_OK;
      }
      case 3:
        SetBool(result, GetCurrentThreadId() == g_mainThread);
        return S_OK;
      case 4: {
        VARIANT text;
        const HRESULT hr = Argument(params, 0, VT_BSTR, text);
        if (FAILED(hr)) return hr;
        // The error object is left with the calling thread before E_FAIL is returned, so that the
        // caller can fetch the description. SetErrorInfo takes a reference of its own, hence both
        // are released here.
        ICreateErrorInfo* create = nullptr;
        CreateErrorInfo(&create);
        create->SetDescription(text.bstrVal);
        create->SetSource(const_cast<LPOLESTR>(L"TestServer"));
        IErrorInfo* info = nullptr;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
        VariantClear(&text);
        return E_FAIL;
      }
      case 5: {
        // Dispatches messages while the call is still open, so that another call, such as
        // EndModalLoop, can come in on this thread meanwhile. The flag is never set back: once
        // ended, later waits in the same process return at once.
        MSG message;
        while (!g_modalEnded && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        return S_OK;
      }
      case 6:
        // The flag goes first and the empty message second. The message wakes GetMessageW, which
        // would otherwise go on blocking without the flag being looked at again.
        g_modalEnded = true;
        PostThreadMessageW(g_mainThread, WM_NULL, 0, 0);
        return S_OK;
      case 7:
        SetLong(result, static_cast<LONG>(GetCurrentProcessId()));
        return S_OK;
      case 8:
        SetBool(result, winsim::process::CurrentProcess().elevated);
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~TestObject() override {
    // The quit message is addressed to the main thread by id, since the last release may happen on
    // another thread, where PostQuitMessage would not reach Serve's loop.
    if (CoReleaseServerProcess() == 0) PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
  }
};

class Factory final : public winsim::com::Object<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return winsim::com::Give(new TestObject, iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// A second server while one holds the guard ends with 18, as a program that
// runs once per session does.
constexpr int kSecondInstance = 18;
constexpr DWORD kWindowBuildMs = 500;

// Runs the server until its last object is gone. The result is the exit code: 0 after a normal
// run, 1 when COM does not start, 2 when the class cannot be registered or resumed, 18 when the
// guard is taken.
int Serve(bool singleInstance) {
  if (singleInstance) {
    // Held until the process ends.
    const HANDLE guard = CreateMutexW(nullptr, TRUE, L"winsim-test-server-single");
    // CreateMutexW gives a valid handle for an existing mutex too; only the last error tells the
    // second instance from the first.
    if (!guard || GetLastError() == ERROR_ALREADY_EXISTS) return kSecondInstance;
    // Builds its window first, as such a program does: the class comes later.
    Sleep(kWindowBuildMs);
  }
  g_mainThread = GetCurrentThreadId();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  Factory* factory = new Factory;
  DWORD cookie = 0;
  // Registered suspended, so no activation arrives before CoResumeClassObjects. The registration
  // holds its own reference to the factory, which is why ours can be released right after.
  HRESULT hr = CoRegisterClassObject(winsim::testing::kTestServerClass, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  factory->Release();
  if (SUCCEEDED(hr)) hr = CoResumeClassObjects();
  if (FAILED(hr)) return 2;
  // Calls into this single-threaded apartment are delivered through this loop. It ends on WM_QUIT,
  // where GetMessageW gives 0, and on an error, where it gives -1.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

// An object of the test server's class, or, given `elevatedClass`, the
// object that the elevation moniker gives for that class.
int HoldAnObject(const std::wstring& elevatedClass) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IDispatch* object = nullptr;
  const HRESULT hr = elevatedClass.empty()
                         ? CoCreateInstance(winsim::testing::kTestServerClass, nullptr, CLSCTX_LOCAL_SERVER,
                                            IID_IDispatch, reinterpret_cast<void**>(&object))
                         : CoGetObject((L"Elevation:Administrator!new:" + elevatedClass).c_str(), nullptr,
                                       IID_IDispatch, reinterpret_cast<void**>(&object));
  // The failure code becomes the exit code, so a test can read from it why the object was refused.
  if (FAILED(hr)) return hr;
  // Signalled only once the object is held. The handle stays open, so the named event lasts as
  // long as this process, and being manual-reset it stays set for a test that looks late.
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-client-ready");
  SetEvent(ready);
  // Keeps the reference until the process is ended from outside; this function returns only on
  // failure.
  for (;;) ::pause();
}

}  // namespace

int main() {
  const std::vector<std::wstring> args = winsim::cmdline::Split(GetCommandLineW());
  // Looked up ahead of the loop, so "-single" works before or after "-Embedding". Of the other
  // switches, the first one recognised decides the run, and with none the exit code is 3.
  const bool singleInstance = std::any_of(args.begin(), args.end(), [](const std::wstring& arg) {
    return winsim::EqualsNoCase(arg, L"-single");
  });
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (winsim::EqualsNoCase(arg, L"-Embedding")) return Serve(singleInstance);
    if (winsim::EqualsNoCase(arg, L"-client")) {
      // The class must follow "-elevate". For a program name, "-client", "-elevate" and a class, i
      // is 1 and 3 < 4 holds; without the class the plain object is made instead.
      const bool elevate = i + 2 < args.size() && winsim::EqualsNoCase(args[i + 1], L"-elevate");
      return HoldAnObject(elevate ? args[i + 2] : std::wstring());
    }
    if (winsim::EqualsNoCase(arg, L"/RegServer"))
      return winsim::com::Registrar().ResourceRegister(nullptr, 101);
    if (winsim::EqualsNoCase(arg, L"/UnregServer"))
      return winsim::com::Registrar().ResourceUnregister(nullptr, 101);
  }
  return 3;
}

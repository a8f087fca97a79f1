// COM: interfaces, BSTR and VARIANT, apartments, class activation of the
// in-process classes that winsim areas implement, error information and GUIDs.
//
// Classes are made available with winsim::com::RegisterClass. An area that
// offers classes registers them from a static object in one of its sources and
// makes the linker keep that source (see the wmi area's CMakeLists.txt).
#pragma once

#include <atomic>
#include <functional>
#include <type_traits>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/types.h>

// ---------------------------------------------------------------------------
// Basic types.

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using SCODE = LONG;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using LPCLSID = CLSID*;
using LPIID = IID*;
using RPC_STATUS = LONG;
using UUID = GUID;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr CLSID CLSID_NULL = GUID_NULL;
inline constexpr IID IID_NULL = GUID_NULL;

inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
  return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
  return a == b;
}

// HRESULTs of the COM runtime and OLE Automation not in errors.h.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT CO_E_NOT_SUPPORTED = static_cast<HRESULT>(0x80004021);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
inline constexpr HRESULT CO_E_IIDSTRING = static_cast<HRESULT>(0x800401F4);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FB);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80004028);
inline constexpr HRESULT CO_E_ELEVATION_DISABLED = static_cast<HRESULT>(0x80080017);
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4);
// RPC_S_SERVER_UNAVAILABLE as an HRESULT: the server of a proxy is gone.
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BA);
inline constexpr RPC_STATUS RPC_S_OK = 0;

// ---------------------------------------------------------------------------
// Interfaces.

struct ITypeInfo;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct VARIANT;
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

inline constexpr IID IID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IErrorInfo{
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo{
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo{
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// ---------------------------------------------------------------------------
// BSTR: the text follows a 32-bit byte count and ends with a null character.

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// ---------------------------------------------------------------------------
// VARIANT.

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    USHORT uiVal;
    BYTE bVal;
    INT intVal;
    UINT uintVal;
    SCODE scode;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    PVOID byref;
  };
};
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ERROR(v) ((v)->scode)

// VariantChangeType flag: booleans become "True"/"False" instead of "-1"/"0".
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Supports VT_EMPTY, VT_NULL, VT_I4, VT_UI4, VT_BSTR, VT_BOOL, VT_DISPATCH and
// VT_UNKNOWN; dest may be src.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// ---------------------------------------------------------------------------
// Apartments and security.

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
// COM in a single-threaded apartment for OLE's services; machine.json
// "/failures/OleInitialize" (an HRESULT) makes it fail.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

inline constexpr DWORD RPC_C_AUTHN_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHZ_DEFAULT = 0xFFFFFFFF;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
inline constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr DWORD EOAC_DEFAULT = 0x800;
#define COLE_DEFAULT_PRINCIPAL (reinterpret_cast<OLECHAR*>(static_cast<INT_PTR>(-1)))
#define COLE_DEFAULT_AUTHINFO (reinterpret_cast<void*>(static_cast<INT_PTR>(-1)))

struct SOLE_AUTHENTICATION_SERVICE {
  DWORD dwAuthnSvc;
  DWORD dwAuthzSvc;
  OLECHAR* pPrincipalName;
  HRESULT hr;
};

// The process's COM security; the first call wins, later calls give
// RPC_E_TOO_LATE.
HRESULT CoInitializeSecurity(PVOID securityDescriptor, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                             DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);
// Security of calls through a proxy. The in-process objects of winsim accept the
// standard arguments; a null proxy gives E_INVALIDARG.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnSvc, DWORD authzSvc, OLECHAR* serverPrincName,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities);

// ---------------------------------------------------------------------------
// Activation.

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ACTIVATE_64_BIT_SERVER = 0x80000;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

struct COSERVERINFO;

// In-process classes of winsim come first when the context allows them. A
// local server (CLSCTX_LOCAL_SERVER) is reached through its running class
// object, else started from the class's "LocalServer32" command line with
// " -Embedding" appended (HKCR for a standard caller, HKLM only for an
// elevated one; CLSCTX_ACTIVATE_64_BIT_SERVER / _32_BIT_SERVER choose the
// registry view). A class without registration gives REGDB_E_CLASSNOTREG; a
// server that ends, or does not register the class within machine.json
// "/com/serverStartTimeoutMs" (default 120000), CO_E_SERVER_EXEC_FAILURE.
// The class's AppID "LaunchPermission" is checked before the start and
// "AccessPermission" by the server on every call (E_ACCESSDENIED).
//
// Objects of a local server are reached through IDispatch (and IUnknown):
// their calls go over an owner-only socket under <root>/system/com and run in
// the server's apartment (on the registering thread while it waits for
// messages, when that thread is a single-threaded apartment). Arguments and
// results are values of the types VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_UI1,
// VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_BOOL, VT_ERROR and
// VT_BSTR; other types give DISP_E_BADVARTYPE. When the server is gone, a
// call gives RPC_E_SERVER_UNAVAILABLE; the references of a client that ended
// are released by the server.
//
// Starts of one class's server are taken one at a time: a caller that asks
// while another caller's start of the server runs waits for that server
// (within the same time-out) and is served by it.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, LPVOID* object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID iid,
                         LPVOID* object);

inline constexpr DWORD CLSCTX_ACTIVATE_32_BIT_SERVER = 0x40000;

// How long a server started with "-Embedding" gives its clients to take a
// first object before it ends: machine.json "/com/classObjectTimeoutMs", else
// `fallback` (milliseconds).
namespace winsim::com {
DWORD ClassObjectTimeoutMs(DWORD fallback);
}

// Class objects of a local server.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
inline constexpr DWORD REGCLS_SUSPENDED = 4;

// Makes `factory` the class object of `clsid` for other processes
// (CLSCTX_LOCAL_SERVER only, else E_INVALIDARG); with REGCLS_SUSPENDED it is
// reachable only after CoResumeClassObjects. The cookie revokes it.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags,
                              LPDWORD cookie);
HRESULT CoResumeClassObjects();
// CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);
// The server process's reference count. When CoReleaseServerProcess takes it
// to 0, every class object of the process is suspended (activations start a
// new server) until CoResumeClassObjects.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// S_OK for a running object (a local server's object runs while its server
// does: RPC_E_SERVER_UNAVAILABLE when it is gone); E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object);

// Binding options of CoGetObject (BIND_OPTS3; only cbStruct is read).
struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};
struct BIND_OPTS2 : BIND_OPTS {
  DWORD dwTrackFlags;
  DWORD dwClassContext;
  LCID locale;
  COSERVERINFO* pServerInfo;
};
struct BIND_OPTS3 : BIND_OPTS2 {
  HWND hwnd;
};

// The elevation moniker "Elevation:Administrator!new:{CLSID}" (or
// "Elevation:Highest!new:..."): an object of a local server started elevated.
// The class needs HKLM "...\CLSID\{CLSID}\Elevation" "Enabled" = 1, else
// CO_E_ELEVATION_DISABLED; a standard user cannot consent
// (HRESULT_FROM_WIN32(ERROR_CANCELLED)). Other names give MK_E_SYNTAX.
HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* bindOptions, REFIID iid, void** object);

// ---------------------------------------------------------------------------
// Error information and GUIDs (task memory: winsim/memory.h).

// The calling thread's error object; GetErrorInfo hands it over and clears it
// (S_FALSE and null when there is none).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Random GUIDs (version 4).
HRESULT CoCreateGuid(GUID* guid);
RPC_STATUS UuidCreate(UUID* uuid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, upper case.
// StringFromGUID2 answers the characters written with the terminator (39), or
// 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferChars);
// The text in memory from CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Parse the braced form; a null text gives CLSID_NULL. Bad text gives
// CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString).
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

// ---------------------------------------------------------------------------
// winsim's side: registration of in-process classes and a base for objects.

namespace winsim::com {

// Makes an object of a class: answers like IClassFactory::CreateInstance.
using ObjectCreator = std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)>;

// Server registrations of the machine: the classes under
// HKLM\SOFTWARE\Classes\CLSID in one registry view (`view` is KEY_WOW64_64KEY
// or KEY_WOW64_32KEY). RemoveServerClasses deletes every class whose
// `serverKey` ("InprocServer32" or "LocalServer32") names the file `image`
// (the program token of the key's default value, expanded, compared without
// case) together with the AppID keys that these classes name, and answers how
// many classes it deleted. AddLocalServerClass registers `clsid` as served by
// the program `image` (quoted), with an AppID key of the same GUID.
size_t RemoveServerClasses(const std::wstring& serverKey, const std::wstring& image, REGSAM view);
void AddLocalServerClass(REFCLSID clsid, const std::wstring& image, REGSAM view);

// Registers (or replaces) the in-process class `clsid` of this process.
void RegisterClass(REFCLSID clsid, ObjectCreator create);
void UnregisterClass(REFCLSID clsid);

// Which interface id belongs to which interface type; areas declare theirs
// with WINSIM_COM_INTERFACE(Interface, Base, iid).
template <class I>
struct InterfaceTraits;

#define WINSIM_COM_INTERFACE(Interface, BaseInterface, iid) \
  template <>                                               \
  struct winsim::com::InterfaceTraits<Interface> {          \
    using Base = BaseInterface;                             \
    static const IID& Id() { return iid; }                  \
  }

template <class I>
bool Implements(REFIID iid) {
  if (iid == InterfaceTraits<I>::Id()) return true;
  if constexpr (std::is_same_v<typename InterfaceTraits<I>::Base, void>)
    return false;
  else
    return Implements<typename InterfaceTraits<I>::Base>(iid);
}

// Reference counting and QueryInterface for an object that implements the
// listed interfaces (and, through them, their base interfaces). Objects are
// made with `new` and live until their last Release.
template <class First, class... Rest>
class Object : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!Find<First, Rest...>(iid, object)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  template <class I, class... More>
  bool Find(REFIID iid, void** object) {
    if (Implements<I>(iid)) {
      *object = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0)
      return Find<More...>(iid, object);
    else
      return false;
  }

  std::atomic<ULONG> refs_{1};
};

// An Object reached through IDispatch whose callers use its own interfaces
// only: it offers no type information and no late-bound members.
template <class... Interfaces>
class DispatchObject : public Object<Interfaces...> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// Hands a new object (made with one reference) out through the asked
// interface and drops the maker's reference.
template <class T>
HRESULT Give(T* object, REFIID iid, void** out) {
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace winsim::com

WINSIM_COM_INTERFACE(IUnknown, void, IID_IUnknown);
WINSIM_COM_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);
WINSIM_COM_INTERFACE(IDispatch, IUnknown, IID_IDispatch);
WINSIM_COM_INTERFACE(IErrorInfo, IUnknown, IID_IErrorInfo);
WINSIM_COM_INTERFACE(ICreateErrorInfo, IUnknown, IID_ICreateErrorInfo);
WINSIM_COM_INTERFACE(ISupportErrorInfo, IUnknown, IID_ISupportErrorInfo);

// Out-of-process COM: activation of a local server, calls over its socket,
// lifetimes and failures, with the test server program.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/input_idle.h>
#include <winsim/memory.h>
#include <winsim/oleauto.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/security.h>
#include <winsim/sync.h>
#include <winsim/testing/com_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "../running_classes.h"
#include "../wire.h"

namespace {

namespace fs = std::filesystem;
using winsim::testing::kTestServerClass;

constexpr wchar_t kTestServer[] = L"C:\\Program Files\\Test Server\\server.exe";
constexpr wchar_t kStandIn[] = L"C:\\Program Files\\Test Server\\standin.exe";

std::wstring ClassKey() {
  wchar_t text[39];
  StringFromGUID2(kTestServerClass, text, 39);
  return std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + text;
}

class LocalServerTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Install(COM_TEST_SERVER, kTestServer);
    Install(SERVER_STANDIN, kStandIn);
  }
  void TearDown() override {
    CoUninitialize();
    for (const auto& p : winsim::process::ListProcesses()) {
      if (p.pid == GetCurrentProcessId()) continue;
      HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, p.pid);
      TerminateProcess(handle, 0);
      CloseHandle(handle);
    }
    MachineTest::TearDown();
  }

  void Install(const char* program, const std::wstring& path) {
    fs::create_directories(Host(path).parent_path());
    fs::copy_file(program, Host(path));
  }

  // Registers the class with `server` as its local server under `root`.
  static void Register(const std::wstring& server, HKEY root = HKEY_LOCAL_MACHINE,
                       REGSAM view = KEY_WOW64_32KEY) {
    SetString(root, ClassKey() + L"\\LocalServer32", nullptr, L"\"" + server + L"\"", view);
  }

  static void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value,
                        REGSAM view = KEY_WOW64_32KEY) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  static void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  static HRESULT Create(IDispatchPtr& object, DWORD context = CLSCTX_LOCAL_SERVER) {
    return CoCreateInstance(kTestServerClass, nullptr, context, IID_IDispatch,
                            reinterpret_cast<void**>(&object));
  }

  // Calls a member by name; the HRESULT, with the result in `result`.
  static HRESULT Call(IDispatch* object, const wchar_t* name, std::vector<_variant_t> args,
                      _variant_t& result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.GetAddress(), nullptr, nullptr);
  }

  static _variant_t Call(IDispatch* object, const wchar_t* name, std::vector<_variant_t> args = {}) {
    _variant_t result;
    EXPECT_EQ(Call(object, name, std::move(args), result), S_OK) << winsim::ToUtf8(name);
    return result;
  }

  static DWORD ServerPid(IDispatch* object) {
    return static_cast<DWORD>(static_cast<long>(Call(object, L"ProcessId")));
  }

  // Waits (bounded) for a process to end; true when it did.
  static bool Ends(DWORD pid) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!handle) return true;
    const bool ended = WaitForSingleObject(handle, 20000) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
  }
};

TEST_F(LocalServerTest, StartsTheServerWithEmbeddingAndCallsRunOnItsThread) {
  Register(kTestServer);
  IDispatchPtr first, second;
  ASSERT_EQ(Create(first), S_OK);
  EXPECT_EQ(std::wstring(static_cast<_bstr_t>(Call(first, L"Echo", {L"h\u00e9llo"}))), L"h\u00e9llo");
  EXPECT_EQ(static_cast<long>(Call(first, L"add", {_variant_t(40L), _variant_t(2L)})), 42);
  EXPECT_TRUE(static_cast<bool>(Call(first, L"OnMainThread")));

  const DWORD pid = ServerPid(first);
  const auto server = winsim::process::FindProcess(pid);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->commandLine, L"\"" + std::wstring(kTestServer) + L"\" -Embedding");
  ASSERT_EQ(Create(second, CLSCTX_ALL), S_OK);
  EXPECT_EQ(ServerPid(second), pid) << "the running server is used again";

  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(Ends(pid)) << "the last object's release ends the server";
}

// A class factory that no test calls: the registration alone is looked at.
class UnusedFactory final : public winsim::com::Object<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_UNEXPECTED; }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(LocalServerTest, ClassObjectsArePublishedUntilSuspendedOrRevoked) {
  // {6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3EE}
  const CLSID clsid{0x6F1C2A90, 0x3B7E, 0x4D51, {0x9A, 0x0C, 0x58, 0xE2, 0xB4, 0xD7, 0xC3, 0xEE}};
  const bool elevated = winsim::process::CurrentProcess().elevated;
  auto published = [&] { return winsim::com::running::Find(clsid, elevated).has_value(); };
  UnusedFactory* factory = new UnusedFactory;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED,
                                  &cookie),
            S_OK);
  factory->Release();
  EXPECT_FALSE(published()) << "suspended until resumed";
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_TRUE(published());

  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoAddRefServerProcess(), 2u);
  EXPECT_EQ(CoReleaseServerProcess(), 1u);
  EXPECT_TRUE(published());
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_FALSE(published()) << "the last server reference suspends the classes";
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_TRUE(published());

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_FALSE(published());
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

TEST_F(LocalServerTest, ActivationFailures) {
  struct Case {
    const char* name;
    std::wstring server;    // empty: no registration
    std::string programs;   // machine.json "/programs"
    std::string timeoutMs;  // machine.json "/com/serverStartTimeoutMs"
    HRESULT expected;
  };
  const std::string standIn = winsim::ToUtf8(winsim::ToLower(kStandIn));
  std::string escaped;
  for (char c : standIn) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const Case cases[] = {
      {"not registered", L"", "{}", "", REGDB_E_CLASSNOTREG},
      {"server ends without registering", kStandIn, "{}", "", CO_E_SERVER_EXEC_FAILURE},
      {"server misses the start time", kStandIn, "{\"" + escaped + "\": {\"hang\": true}}", "300",
       CO_E_SERVER_EXEC_FAILURE},
      {"program missing", L"C:\\Program Files\\Test Server\\absent.exe", "{}", "",
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.server.empty()) Register(c.server);
    SetSetting("/programs", c.programs);
    if (!c.timeoutMs.empty()) SetSetting("/com/serverStartTimeoutMs", c.timeoutMs);
    IDispatchPtr object;
    EXPECT_EQ(Create(object), c.expected);
    EXPECT_FALSE(object);
  }
}

TEST_F(LocalServerTest, AnElevatedCallerIgnoresTheUsersClasses) {
  Register(kTestServer, HKEY_CURRENT_USER);
  ASSERT_TRUE(winsim::process::CurrentProcess().elevated);
  IDispatchPtr object;
  EXPECT_EQ(Create(object), REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServerTest, AClassRunAsTheInteractiveUserIsServedAtTheUsersLevel) {
  Register(kTestServer);
  const std::wstring id = ClassKey().substr(ClassKey().rfind(L'\\') + 1);
  SetString(HKEY_LOCAL_MACHINE, ClassKey(), L"AppID", id);
  SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\AppID\\" + id, L"RunAs", L"Interactive User");
  ASSERT_TRUE(winsim::process::CurrentProcess().elevated);
  IDispatchPtr first, second;
  ASSERT_EQ(Create(first), S_OK);
  EXPECT_FALSE(static_cast<bool>(Call(first, L"Elevated"))) << "started without elevation";
  ASSERT_EQ(Create(second), S_OK);
  EXPECT_EQ(ServerPid(second), ServerPid(first)) << "an elevated caller reaches the user's server";
}

TEST_F(LocalServerTest, AProcessIsInputIdleOnceItWaitsForMessages) {
  winsim::process::LaunchOptions serving;
  serving.commandLine = L"\"" + std::wstring(kTestServer) + L"\" -Embedding";
  const HANDLE server = winsim::process::Launch(serving);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WaitForInputIdle(server, 20000), 0u);
  EXPECT_EQ(WaitForInputIdle(server, 0), 0u) << "it stays idle";
  TerminateProcess(server, 0);
  CloseHandle(server);

  winsim::process::LaunchOptions ending;
  ending.commandLine = L"\"" + std::wstring(kStandIn) + L"\"";
  const HANDLE standIn = winsim::process::Launch(ending);
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(WaitForInputIdle(standIn, 20000), static_cast<DWORD>(WAIT_FAILED)) << "ended without a loop";
  CloseHandle(standIn);
}

TEST_F(LocalServerTest, TheErrorObjectOfAFailedCallTravels) {
  Register(kTestServer);
  IDispatchPtr object;
  ASSERT_EQ(Create(object), S_OK);
  _variant_t result;
  EXPECT_EQ(Call(object, L"Fail", {L"it broke"}, result), E_FAIL);
  IErrorInfoPtr info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(std::wstring(description), L"it broke");
  SysFreeString(description);
  EXPECT_EQ(Call(object, L"Missing", {}, result), DISP_E_UNKNOWNNAME);
}

TEST_F(LocalServerTest, CallsAreServedInsideAModalLoopOfTheServer) {
  Register(kTestServer);
  IDispatchPtr waiting;
  ASSERT_EQ(Create(waiting), S_OK);
  std::thread other([] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      IDispatchPtr ender;
      EXPECT_EQ(Create(ender), S_OK);
      // Served by the server's thread while it sits in the modal loop.
      Call(ender, L"EndModalLoop");
    }
    CoUninitialize();
  });
  Call(waiting, L"WaitInModalLoop");
  other.join();
}

TEST_F(LocalServerTest, AGoneServerAnswersServerUnavailable) {
  Register(kTestServer);
  IDispatchPtr object;
  ASSERT_EQ(Create(object), S_OK);
  const DWORD pid = ServerPid(object);
  HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, 20000);
  CloseHandle(handle);
  _variant_t result;
  EXPECT_EQ(Call(object, L"ProcessId", {}, result), RPC_E_SERVER_UNAVAILABLE);
  EXPECT_EQ(OleRun(object), RPC_E_SERVER_UNAVAILABLE);
}

TEST_F(LocalServerTest, AnEndedClientsReferencesAreReleased) {
  Register(kTestServer);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-client-ready");
  winsim::process::LaunchOptions options;
  options.commandLine = L"\"" + std::wstring(kTestServer) + L"\" -client";
  HANDLE client = winsim::process::Launch(options);
  ASSERT_TRUE(client);
  const HANDLE waits[] = {ready, client};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0) << "the client holds an object";
  DWORD serverPid = 0;
  for (const auto& p : winsim::process::ListProcesses())
    if (p.commandLine.ends_with(L" -Embedding")) serverPid = p.pid;
  ASSERT_NE(serverPid, 0u);
  TerminateProcess(client, 1);
  CloseHandle(client);
  CloseHandle(ready);
  EXPECT_TRUE(Ends(serverPid));
}

// First clients that come together, for a server that runs once per
// machine: one server is started and every client gets its object from it.
TEST_F(LocalServerTest, SimultaneousFirstClientsAreServedByTheOneServerStarted) {
  SetString(HKEY_LOCAL_MACHINE, ClassKey() + L"\\LocalServer32", nullptr,
            L"\"" + std::wstring(kTestServer) + L"\" -single");
  constexpr int kClients = 8;
  std::vector<HRESULT> results(kClients, E_UNEXPECTED);
  std::vector<DWORD> pids(kClients, 0);
  std::latch served(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        IDispatchPtr object;
        results[i] = Create(object);
        if (object) pids[i] = ServerPid(object);
        // Every object is held until all clients have theirs.
        served.arrive_and_wait();
      }
      CoUninitialize();
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(results, std::vector<HRESULT>(kClients, S_OK));
  EXPECT_NE(pids[0], 0u);
  EXPECT_EQ(pids, std::vector<DWORD>(kClients, pids[0]));
  size_t servers = 0;
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.ends_with(L" -Embedding")) ++servers;
  EXPECT_EQ(servers, 1u);
}

TEST_F(LocalServerTest, BadMessagesAreDroppedAndTheServerGoesOn) {
  Register(kTestServer);
  IDispatchPtr object;
  ASSERT_EQ(Create(object), S_OK);
  const auto socket = winsim::com::running::Find(kTestServerClass, true);
  ASSERT_TRUE(socket);
  const std::string messages[] = {
      std::string(4, '\xff'),                          // a length past the limit
      std::string("\x03\x00\x00\x00\x09\x01\x02", 7),  // an unknown operation
      std::string("\x05\x00\x00\x00\x03\x01", 6),      // an invocation cut short
  };
  for (const std::string& message : messages) {
    const int fd = winsim::com::running::Connect(*socket);
    ASSERT_GE(fd, 0);
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "no answer";
    ::close(fd);
  }
  EXPECT_EQ(static_cast<long>(Call(object, L"Add", {_variant_t(1L), _variant_t(2L)})), 3);
}

TEST_F(LocalServerTest, TheElevationMonikerStartsAnElevatedServer) {
  Register(kTestServer);
  const std::wstring moniker =
      L"Elevation:Administrator!new:" + ClassKey().substr(ClassKey().rfind(L'\\') + 1);
  IDispatchPtr object;
  EXPECT_EQ(CoGetObject(moniker.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)),
            CO_E_ELEVATION_DISABLED);
  SetDword(ClassKey() + L"\\Elevation", L"Enabled", 1);
  EXPECT_EQ(CoGetObject(L"Elevation:Administrator!old:{x}", nullptr, IID_IDispatch,
                        reinterpret_cast<void**>(&object)),
            MK_E_SYNTAX);
  ASSERT_EQ(CoGetObject(moniker.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_TRUE(static_cast<bool>(Call(object, L"Elevated")));
  object = nullptr;

  SetSetting("/isAdmin", "false");
  EXPECT_EQ(CoGetObject(moniker.c_str(), nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)),
            HRESULT_FROM_WIN32(ERROR_CANCELLED));
}

TEST_F(LocalServerTest, ARegisteredTypeLibraryDescribesTheProxyAndTypesItsArguments) {
  Register(kTestServer);
  WriteFile(L"C:\\Program Files\\Test Server\\server.idl", R"(
[uuid(6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3A0), version(1.0)]
library TestServerLib {
  [uuid(6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3A1), dual, oleautomation]
  interface ITestServer : IDispatch {
    [id(1)] HRESULT Echo([in] BSTR text, [out, retval] BSTR* result);
    [id(2)] HRESULT Add([in] LONG a, [in] LONG b, [out, retval] LONG* sum);
    [id(7)] HRESULT ProcessId([out, retval] LONG* pid);
  };
  [uuid(6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C301)] coclass TestServer { [default] interface ITestServer; };
};)");
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLibEx(L"C:\\Program Files\\Test Server\\server.idl", REGKIND_REGISTER, &lib), S_OK);
  lib->Release();
  SetString(HKEY_LOCAL_MACHINE, ClassKey() + L"\\TypeLib", nullptr,
            L"{6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3A0}");
  SetString(HKEY_LOCAL_MACHINE, ClassKey() + L"\\Version", nullptr, L"1.0");

  IDispatchPtr object;
  ASSERT_EQ(Create(object), S_OK);
  UINT count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(object->GetTypeInfo(0, 0, &info), S_OK);
  BSTR name = nullptr;
  info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::wstring(name), L"ITestServer");
  SysFreeString(name);
  info->Release();
  EXPECT_EQ(static_cast<long>(Call(object, L"Add", {_variant_t(L"40"), _variant_t(2L)})), 42);

  const DWORD pid = ServerPid(object);
  HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, 20000);
  CloseHandle(handle);
  // Names and argument types are checked without the server.
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"echo")};
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  _variant_t args[2] = {_variant_t(1L), _variant_t(L"x")};  // last argument first
  DISPPARAMS params{args, nullptr, 2, 0};
  UINT argError = 9;
  EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argError, 1u);
  DISPPARAMS one{args, nullptr, 1, 0};
  EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  args[1] = _variant_t(2L);
  EXPECT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            RPC_E_SERVER_UNAVAILABLE);
}

struct PermissionCase {
  const char* name;
  std::wstring launch;  // SDDL of LaunchPermission; empty: none
  std::wstring access;  // SDDL of AccessPermission; empty: none
  DWORD clientIntegrity;
  HRESULT expected;
  bool serverStarts;
};

void PrintTo(const PermissionCase& c, std::ostream* out) {
  *out << c.name;
}

class AppIdPermissions : public LocalServerTest {
 protected:
  static void SetDescriptor(const std::wstring& path, const wchar_t* name, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(descriptor),
                   GetSecurityDescriptorLength(descriptor));
    RegCloseKey(key);
    LocalFree(descriptor);
  }
};

class AppIdPermissionCases : public AppIdPermissions, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(AppIdPermissionCases, AreCheckedAgainstTheCallersGroupsAndIntegrity) {
  const PermissionCase& c = GetParam();
  Register(kTestServer);
  const std::wstring appId = L"{6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3FF}";
  if (!c.launch.empty() || !c.access.empty()) SetString(HKEY_LOCAL_MACHINE, ClassKey(), L"AppID", appId);
  const std::wstring appIdKey = L"SOFTWARE\\Classes\\AppID\\" + appId;
  if (!c.launch.empty()) SetDescriptor(appIdKey, L"LaunchPermission", c.launch);
  if (!c.access.empty()) SetDescriptor(appIdKey, L"AccessPermission", c.access);

  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"winsim-test-client-ready");
  winsim::process::LaunchOptions options;
  options.commandLine = L"\"" + std::wstring(kTestServer) + L"\" -client";
  options.elevated = false;
  options.integrityLevel = c.clientIntegrity;
  HANDLE client = winsim::process::Launch(options);
  ASSERT_TRUE(client);
  const HANDLE waits[] = {ready, client};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 20000);
  if (c.expected == S_OK) {
    EXPECT_EQ(woke, WAIT_OBJECT_0) << "the client holds an object";
  } else {
    ASSERT_EQ(woke, WAIT_OBJECT_0 + 1);
    DWORD code = 0;
    GetExitCodeProcess(client, &code);
    EXPECT_EQ(static_cast<HRESULT>(code), c.expected);
  }
  TerminateProcess(client, 1);
  CloseHandle(client);
  CloseHandle(ready);
  bool started = false;
  for (const auto& start : winsim::process::ListStarts())
    started = started || start.process.commandLine.ends_with(L" -Embedding");
  EXPECT_EQ(started, c.serverStarts);
}

const std::wstring kProductSddl = L"O:BAG:BAD:(A;;0xb;;;IU)(A;;0xb;;;BA)(A;;0xb;;;SY)S:(ML;;NX;;;ME)";

INSTANTIATE_TEST_SUITE_P(
    Cases, AppIdPermissionCases,
    ::testing::Values(
        PermissionCase{"NoAppIdMedium", L"", L"", SECURITY_MANDATORY_MEDIUM_RID, S_OK, true},
        PermissionCase{"NoAppIdLow", L"", L"", SECURITY_MANDATORY_LOW_RID, E_ACCESSDENIED, false},
        PermissionCase{"MediumLabelMedium", kProductSddl, kProductSddl, SECURITY_MANDATORY_MEDIUM_RID, S_OK,
                       true},
        PermissionCase{"MediumLabelLow", kProductSddl, kProductSddl, SECURITY_MANDATORY_LOW_RID,
                       E_ACCESSDENIED, false},
        PermissionCase{"LowLabelLow", L"O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)",
                       L"O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)", SECURITY_MANDATORY_LOW_RID, S_OK, true},
        PermissionCase{"LaunchSystemOnly", L"O:BAG:BAD:(A;;0xb;;;SY)", L"", SECURITY_MANDATORY_MEDIUM_RID,
                       E_ACCESSDENIED, false},
        PermissionCase{"AccessDenied", kProductSddl, L"O:BAG:BAD:(D;;0xb;;;IU)(A;;0xb;;;WD)",
                       SECURITY_MANDATORY_MEDIUM_RID, E_ACCESSDENIED, true}),
    [](const ::testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.name); });

// `winsim com invoke` against the test server: one row per run.
struct InvokeCase {
  const char* name;
  std::string options;  // before the CLSID
  std::string calls;    // after it
  bool elevationEnabled;
  bool standardUser;
  bool productPermissions;
  std::string output;
  int exitCode;
  bool serverStarts;
};

void PrintTo(const InvokeCase& c, std::ostream* out) {
  *out << c.name;
}

class ComInvoke : public AppIdPermissions, public ::testing::WithParamInterface<InvokeCase> {};

// Runs a host command line; its standard output and exit code.
std::pair<std::string, int> RunHost(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pipe ? ::pclose(pipe) : -1;
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_P(ComInvoke, PrintsTheHresultOfEachCall) {
  const InvokeCase& c = GetParam();
  Register(kTestServer);
  if (c.elevationEnabled) SetDword(ClassKey() + L"\\Elevation", L"Enabled", 1);
  if (c.standardUser) SetSetting("/isAdmin", "false");
  if (c.productPermissions) {
    const std::wstring appId = L"{6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C3FF}";
    SetString(HKEY_LOCAL_MACHINE, ClassKey(), L"AppID", appId);
    SetDescriptor(L"SOFTWARE\\Classes\\AppID\\" + appId, L"LaunchPermission", kProductSddl);
    SetDescriptor(L"SOFTWARE\\Classes\\AppID\\" + appId, L"AccessPermission", kProductSddl);
  }
  const std::string clsid = winsim::ToUtf8(ClassKey().substr(ClassKey().rfind(L'\\') + 1));
  const auto [output, code] =
      RunHost(std::string(WINSIM_TOOL) + " com invoke " + c.options + " " + clsid + " " + c.calls);
  EXPECT_EQ(output, c.output);
  EXPECT_EQ(code, c.exitCode);
  bool started = false;
  for (const auto& start : winsim::process::ListStarts())
    started = started || start.process.commandLine.ends_with(L" -Embedding");
  EXPECT_EQ(started, c.serverStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComInvoke,
    ::testing::Values(InvokeCase{"Calls", "", "Echo 'h i' -- Add 40 2 -- Fail boom -- Nope", false, false,
                                 false,
                                 "Echo 0x00000000 h i\nAdd 0x00000000 42\nFail 0x80004005\nNope 0x80020006\n",
                                 1, true},
                      InvokeCase{"Elevated", "--elevate", "Elevated", true, false, false,
                                 "Elevated 0x00000000 True\n", 0, true},
                      InvokeCase{"ElevationDisabled", "--elevate", "Elevated", false, false, false,
                                 "activation 0x80080017\n", 1, false},
                      InvokeCase{"StandardUserCannotConsent", "--elevate", "Elevated", true, true, false,
                                 "activation 0x800704C7\n", 1, false},
                      InvokeCase{"LowIntegrity", "--low", "Echo x", false, false, true,
                                 "activation 0x80070005\n", 1, false},
                      InvokeCase{"LowIntegrityElevating", "--elevate --low", "Echo x", true, false, true,
                                 "activation 0x80070005\n", 1, false}),
    [](const ::testing::TestParamInfo<InvokeCase>& info) { return std::string(info.param.name); });

}  // namespace

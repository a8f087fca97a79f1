/*
 * Tests a WMI client's whole path against the simulated machine: create the locator, connect to a
 * namespace, run a WQL query, walk the enumerator and read properties. The fixture holds the
 * locator for the length of a test, while each query makes its own connection and enumerator.
 * Query hands back the objects or the failing HRESULT, and Get turns a property into text, so that
 * the tests compare plain strings. Settings must be written before the query that should see them,
 * because the hardware classes read them while the query runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <winsim/comdef.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>
#include <winsim/wmi.h>

namespace {

_COM_SMARTPTR_TYPEDEF(IWbemLocator, IID_IWbemLocator);
_COM_SMARTPTR_TYPEDEF(IWbemServices, IID_IWbemServices);
_COM_SMARTPTR_TYPEDEF(IEnumWbemClassObject, IID_IEnumWbemClassObject);
_COM_SMARTPTR_TYPEDEF(IWbemClassObject, IID_IWbemClassObject);

// SetUp stops at its first failed ASSERT, so a failed CoInitializeEx leaves locator_ empty instead
// of creating it without COM.
class Wmi : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(locator_.CreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }
  void TearDown() override {
    // The locator has to go before CoUninitialize. Left to the member's destructor, its Release
    // would run after COM had been shut down for this thread.
    locator_.Release();
    CoUninitialize();
    MachineTest::TearDown();
  }

  HRESULT Connect(const wchar_t* path, IWbemServicesPtr& services) {
    return locator_->ConnectServer(_bstr_t(path), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  }

  // The objects a query gives, or the failing HRESULT.
  HRESULT Query(const wchar_t* query, std::vector<IWbemClassObjectPtr>& objects,
                const wchar_t* language = L"WQL") {
    IWbemServicesPtr services;
    HRESULT hr = Connect(L"ROOT\\CIMV2", services);
    if (FAILED(hr)) return hr;
    EXPECT_EQ(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    // Appends to `objects` without clearing it, which is why each test passes a fresh vector.
    IEnumWbemClassObjectPtr results;
    hr = services->ExecQuery(_bstr_t(language), _bstr_t(query),
                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &results);
    if (FAILED(hr)) return hr;
    for (;;) {
      IWbemClassObject* object = nullptr;
      ULONG returned = 0;
      hr = results->Next(WBEM_INFINITE, 1, &object, &returned);
      // The enumerator is asked for one object at a time, so a count of 0 is the end of the
      // results, and the HRESULT that goes with it has to be WBEM_S_FALSE.
      if (returned == 0) {
        EXPECT_EQ(hr, WBEM_S_FALSE);
        return S_OK;
      }
      // The `false` takes over the reference that Next gave out. Adding another one here would
      // leak every object.
      objects.emplace_back(object, false);
    }
  }

  // A property's value as text: the text, "<null>", a number, or "<missing>".
  static std::wstring Get(IWbemClassObject* object, const wchar_t* name) {
    _variant_t value;
    // A property left out of the SELECT list is absent from the object, which differs from one
    // that is present and null.
    if (object->Get(name, 0, &value, nullptr, nullptr) == WBEM_E_NOT_FOUND) return L"<missing>";
    if (value.vt == VT_NULL) return L"<null>";
    if (value.vt == VT_I4) return std::to_wstring(value.lVal);
    return value.vt == VT_BSTR ? std::wstring(value.bstrVal) : L"<type " + std::to_wstring(value.vt) + L">";
  }

  IWbemLocatorPtr locator_;
};

TEST_F(Wmi, HardwareIdentityComesFromTheMachine) {
  // The explicit null must come through as a null property, while members not mentioned here, such
  // as the manufacturer, take their built-in text.
  SetSetting("/hardware/baseBoard", R"({"serialNumber": "BSN-12345", "product": null})");
  SetSetting("/hardware/systemProduct", R"({"uuid": "03000200-0400-0500-0006-000700080009"})");
  std::vector<IWbemClassObjectPtr> boards, products;
  ASSERT_EQ(Query(L"SELECT * FROM Win32_BaseBoard", boards), S_OK);
  // Keyword, class and property names are in lower case to show that case is ignored. As only uuid
  // is selected, Vendor is missing below although the class has it.
  ASSERT_EQ(Query(L"select uuid from win32_computersystemproduct", products), S_OK);
  ASSERT_EQ(boards.size(), 1u);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(Get(boards[0], L"SerialNumber"), L"BSN-12345");
  EXPECT_EQ(Get(boards[0], L"Product"), L"<null>");
  EXPECT_EQ(Get(boards[0], L"Manufacturer"), L"WinSim");
  EXPECT_EQ(Get(products[0], L"UUID"), L"03000200-0400-0500-0006-000700080009");
  EXPECT_EQ(Get(products[0], L"Vendor"), L"<missing>");
}

TEST_F(Wmi, ProcessesComeFromTheProcessTable) {
  const winsim::process::ProcessInfo self = winsim::process::CurrentProcess();
  // The number is quoted on purpose: a condition's literal is compared as text, so '42' and 42
  // select the same process.
  const std::wstring query = L"SELECT CommandLine, ExecutablePath FROM Win32_Process WHERE ProcessId = '" +
                             std::to_wstring(self.pid) + L"'";
  std::vector<IWbemClassObjectPtr> found;
  ASSERT_EQ(Query(query.c_str(), found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Get(found[0], L"CommandLine"), self.commandLine);
  EXPECT_EQ(Get(found[0], L"ExecutablePath"), self.imagePath);
  // ProcessId filters the rows but was not selected, so the object doesn't carry it.
  EXPECT_EQ(Get(found[0], L"ProcessId"), L"<missing>");

  std::vector<IWbemClassObjectPtr> none;
  // A query that selects nothing still succeeds. Both conditions have to hold for a process to be
  // listed.
  ASSERT_EQ(Query(L"SELECT * FROM Win32_Process WHERE ProcessId = 0 AND Name = 'nothing.exe'", none), S_OK);
  EXPECT_TRUE(none.empty());
}

TEST_F(Wmi, BadQueriesAreRefused) {
  // Each row breaks one thing: the language, an empty property list, a missing FROM, an unclosed
  // quote, a condition without "=", an unknown property in the list and then in the condition, and
  // an unknown class.
  const struct {
    const wchar_t* query;
    const wchar_t* language;
    HRESULT expected;
  } cases[] = {
      {L"SELECT * FROM Win32_BaseBoard", L"SQL", WBEM_E_INVALID_QUERY_TYPE},
      {L"SELECT FROM Win32_BaseBoard", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT * Win32_BaseBoard", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT * FROM Win32_Process WHERE Name = 'open", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT * FROM Win32_Process WHERE Name", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT Colour FROM Win32_BaseBoard", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT * FROM Win32_BaseBoard WHERE Colour = 1", L"WQL", WBEM_E_INVALID_QUERY},
      {L"SELECT * FROM Win32_Printer", L"WQL", WBEM_E_INVALID_CLASS},
  };
  for (const auto& c : cases) {
    std::vector<IWbemClassObjectPtr> objects;
    EXPECT_EQ(Query(c.query, objects, c.language), c.expected) << c.query;
  }
}

// The accepted paths differ in case and in how they name this computer. Another namespace and
// another computer fail with different codes.
TEST_F(Wmi, ConnectsOnlyToTheLocalCimv2Namespace) {
  const std::pair<const wchar_t*, HRESULT> cases[] = {
      {L"ROOT\\CIMV2", WBEM_S_NO_ERROR},
      {L"root\\cimv2", WBEM_S_NO_ERROR},
      {L"\\\\.\\root\\cimv2", WBEM_S_NO_ERROR},
      {L"\\\\WINSIM-PC\\ROOT\\CIMV2", WBEM_S_NO_ERROR},
      {L"ROOT\\DEFAULT", WBEM_E_INVALID_NAMESPACE},
      {L"\\\\FILESERVER\\root\\cimv2", WBEM_E_TRANSPORT_FAILURE},
  };
  for (const auto& [path, expected] : cases) {
    IWbemServicesPtr services;
    EXPECT_EQ(Connect(path, services), expected) << path;
    // A refused connection has to leave the pointer null, so a caller never holds a services
    // object along with an error.
    EXPECT_EQ(static_cast<bool>(services), SUCCEEDED(expected)) << path;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <thread>

#include <winsim/com.h>
#include <winsim/testing/machine_test.h>

#include "test_object.h"

namespace {

HRESULT Create(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
  return CoCreateInstance(clsid, nullptr, context, iid, object);
}

TEST(ComApartment, InitialisationCountsPerThreadAndRejectsModeChanges) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: a new mode is accepted.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

TEST(ComApartment, CreationNeedsAnApartment) {
  RegisterTestObject();
  std::thread([] {
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Create(CLSID_TestObject, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
              CO_E_NOTINITIALIZED);
  }).join();
}

TEST(ComApartment, ThreadsWithoutInitialisationJoinAnExistingMultithreadedApartment) {
  RegisterTestObject();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    std::thread([] {
      IUnknown* object = nullptr;
      EXPECT_EQ(
          Create(CLSID_TestObject, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
          S_OK);
      if (object) object->Release();
    }).join();
    CoUninitialize();
  }).join();
}

TEST(ComApartment, SecurityIsSetOnce) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const auto init = [] {
      return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    };
    const HRESULT first = init();
    EXPECT_TRUE(first == S_OK || first == RPC_E_TOO_LATE);
    EXPECT_EQ(init(), RPC_E_TOO_LATE);
    CoUninitialize();
  }).join();
}

class OleTest : public winsim::testing::MachineTest {};

TEST_F(OleTest, OleInitializeEntersASingleThreadedApartmentUnlessTheMachineFailsIt) {
  std::thread([] {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    OleUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  SetSetting("/failures/OleInitialize", "-2147467259");
  std::thread([] { EXPECT_EQ(OleInitialize(nullptr), E_FAIL); }).join();
}

// A machine of its own: activation outside the process reads its registry.
class ComActivation : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    RegisterTestObject();
  }
  void TearDown() override {
    CoUninitialize();
    MachineTest::TearDown();
  }
};

TEST_F(ComActivation, CreatesRegisteredClassesWithTheirInterfaces) {
  ITestObject* object = nullptr;
  ASSERT_EQ(Create(CLSID_TestObject, CLSCTX_ALL, IID_ITestObject, reinterpret_cast<void**>(&object)), S_OK);
  LONG value = 0;
  EXPECT_EQ(object->Answer(&value), S_OK);
  EXPECT_EQ(value, 42);

  IDispatch* dispatch = nullptr;
  IUnknown* unknown = nullptr;
  ISupportErrorInfo* missing = reinterpret_cast<ISupportErrorInfo*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&missing)), E_NOINTERFACE);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(TestObject::alive, 1);
  dispatch->Release();
  unknown->Release();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(TestObject::alive, 0);
}

TEST_F(ComActivation, ReportsClassesThatCannotBeCreated) {
  // {00000000-1111-2222-3333-444444444444}
  const CLSID unknownClass{0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
  struct Case {
    const CLSID& clsid;
    DWORD context;
    const IID& iid;
    HRESULT expected;
  } cases[] = {
      {unknownClass, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {CLSID_TestObject, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {CLSID_TestObject, CLSCTX_ALL, IID_IErrorInfo, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    IUnknown* object = nullptr;
    EXPECT_EQ(Create(c.clsid, c.context, c.iid, reinterpret_cast<void**>(&object)), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(TestObject::alive, 0);
}

TEST_F(ComActivation, ClassObjectsAreFactories) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* outer = factory;
  IUnknown* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  object->Release();
  factory->Release();
}

TEST_F(ComActivation, ErrorInfoIsHandedOverOnce) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(L"The disk is on fire."));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  EXPECT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR description = nullptr;
  EXPECT_EQ(got->GetDescription(&description), S_OK);
  EXPECT_STREQ(description, L"The disk is on fire.");
  SysFreeString(description);
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);
}

}  // namespace

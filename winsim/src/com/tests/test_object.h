// A small in-process class for the tests of the com area.
#pragma once

#include <winsim/com.h>

// {6B1C2D3E-0F10-4A2B-9C3D-112233445566}
inline constexpr CLSID CLSID_TestObject{
    0x6B1C2D3E, 0x0F10, 0x4A2B, {0x9C, 0x3D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
// {6B1C2D3F-0F10-4A2B-9C3D-112233445566}
inline constexpr IID IID_ITestObject{
    0x6B1C2D3F, 0x0F10, 0x4A2B, {0x9C, 0x3D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

// Gives tests a COM class to create: an interface with one method beyond IDispatch, an object that
// answers it, and a function that registers a factory under the CLSID. Call RegisterTestObject
// before creating the class.
struct ITestObject : IDispatch {
  virtual HRESULT Answer(LONG* value) = 0;

 protected:
  ~ITestObject() = default;
};
WINSIM_COM_INTERFACE(ITestObject, IDispatch, IID_ITestObject);

class TestObject final : public winsim::com::Object<ITestObject> {
 public:
  // Counts the objects now living, so a test can tell whether the last Release destroyed one.
  static inline int alive = 0;
  TestObject() { ++alive; }
  ~TestObject() override { --alive; }

  HRESULT Answer(LONG* value) override {
    *value = 42;
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  // Late binding is refused here and in the next two methods; only Answer does any work.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

inline void RegisterTestObject() {
  winsim::com::RegisterClass(CLSID_TestObject, [](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* created = new TestObject;
    const HRESULT hr = created->QueryInterface(iid, object);
    // Drops the reference from creation. After a successful QueryInterface the caller's reference
    // remains; after a failed one this destroys the object.
    created->Release();
    return hr;
  });
}

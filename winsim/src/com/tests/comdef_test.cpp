#include <gtest/gtest.h>

#include <string>

#include <winsim/comdef.h>

#include "test_object.h"

namespace {

_COM_SMARTPTR_TYPEDEF(ITestObject, IID_ITestObject);

TEST(ComError, DescribesTheFailure) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(L"No such task."));
  create->SetSource(const_cast<LPOLESTR>(L"Scheduler"));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  create->Release();

  const _com_error withInfo(E_FAIL, info);  // takes over the reference
  const _com_error copy = withInfo;
  EXPECT_EQ(copy.Error(), E_FAIL);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(copy.Description())), L"No such task.");
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(copy.Source())), L"Scheduler");
  IErrorInfo* again = copy.ErrorInfo();
  EXPECT_EQ(again, info);
  again->Release();

  const _com_error plain(E_ACCESSDENIED);
  EXPECT_EQ(plain.ErrorInfo(), nullptr);
  EXPECT_TRUE(!plain.Description());
}

TEST(ComError, ErrorMessageIsTheSystemTextOrAFallback) {
  EXPECT_STREQ(_com_error(E_ACCESSDENIED).ErrorMessage(), L"Access is denied.");
  EXPECT_STREQ(_com_error(static_cast<HRESULT>(0xA0001234)).ErrorMessage(), L"Unknown error 0xA0001234");
  EXPECT_STREQ(_com_error(_com_error::WCodeToHRESULT(7)).ErrorMessage(), L"IDispatch error #7");
}

TEST(ComBstrT, ConvertsAndSharesText) {
  _bstr_t text(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  EXPECT_EQ(text.length(), 5u);
  EXPECT_STREQ(static_cast<const wchar_t*>(text), L"Gr\u00FC\u00DFe");
  EXPECT_STREQ(static_cast<const char*>(text),
               "Gr\xC3\xBC\xC3\x9F"
               "e");

  _bstr_t shared = text;
  shared += L" Welt";
  EXPECT_STREQ(static_cast<const wchar_t*>(text), L"Gr\u00FC\u00DFe");
  EXPECT_STREQ(static_cast<const wchar_t*>(shared), L"Gr\u00FC\u00DFe Welt");
  EXPECT_TRUE(text == _bstr_t(L"Gr\u00FC\u00DFe"));

  BSTR detached = shared.Detach();
  EXPECT_TRUE(!shared);
  EXPECT_EQ(SysStringLen(detached), 10u);
  SysFreeString(detached);
}

TEST(ComVariantT, ConvertsOrThrows) {
  const _variant_t number(42L);
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_STREQ(static_cast<const wchar_t*>(static_cast<_bstr_t>(number)), L"42");
  const _variant_t text(L"17");
  EXPECT_EQ(static_cast<long>(text), 17);
  const _variant_t word("seventeen");
  try {
    static_cast<void>(static_cast<long>(word));
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }

  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_BSTR;
  raw.bstrVal = SysAllocString(L"taken");
  _variant_t owner(raw, false);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_STREQ(owner.bstrVal, L"taken");
}

TEST(ComPtr, CreatesQueriesAndReleases) {
  RegisterTestObject();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    ITestObjectPtr object;
    ASSERT_EQ(object.CreateInstance(CLSID_TestObject), S_OK);
    LONG value = 0;
    object->Answer(&value);
    EXPECT_EQ(value, 42);

    IDispatchPtr dispatch(object.GetInterfacePtr());
    EXPECT_TRUE(dispatch);
    IErrorInfoPtr none(object.GetInterfacePtr());
    EXPECT_FALSE(none);
    EXPECT_EQ(TestObject::alive, 1);
  }
  EXPECT_EQ(TestObject::alive, 0);

  ITestObjectPtr empty;
  try {
    LONG value = 0;
    empty->Answer(&value);
    FAIL() << "no exception";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  CoUninitialize();
}

}  // namespace

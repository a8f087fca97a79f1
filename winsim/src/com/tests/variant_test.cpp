/*
 * Checks the BSTR and VARIANT functions from the caller's side. Two helpers build source values, a
 * table drives VariantChangeType through conversions that succeed, overflow or mismatch, and the
 * last tests follow ownership through an in-place change and through VariantCopy. A variant
 * holding text or an object has to be cleared by the test that made it; for objects, the live
 * count must end at zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <winsim/com.h>

#include "test_object.h"

namespace {

TEST(ComBstr, KeepsItsLengthBeforeTheText) {
  const wchar_t text[] = {L'a', L'\0', L'b'};
  BSTR bstr = SysAllocStringLen(text, 3);
  ASSERT_NE(bstr, nullptr);
  EXPECT_EQ(SysStringLen(bstr), 3u);
  EXPECT_EQ(SysStringByteLen(bstr), 3 * sizeof(OLECHAR));
  DWORD prefix = 0;
  // The length sits in the bytes just before the first character and counts bytes, not characters:
  // three characters give 3 * sizeof(OLECHAR), without the terminator.
  std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - sizeof(DWORD), sizeof(DWORD));
  EXPECT_EQ(prefix, 3 * sizeof(OLECHAR));
  EXPECT_EQ(bstr[1], L'\0');
  EXPECT_EQ(bstr[3], L'\0');
  SysFreeString(bstr);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  BSTR empty = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(SysStringLen(empty), 2u);
  EXPECT_EQ(empty[0], L'\0');
  SysFreeString(empty);
}

// The returned variant owns the new BSTR, so the receiver must pass it to VariantClear.
VARIANT TextVariant(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Types other than the three below get only the tag and no value, which is all that VT_EMPTY and
// VT_NULL need.
VARIANT Number(VARTYPE vt, long long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_I4) v.lVal = static_cast<LONG>(value);
  if (vt == VT_UI4) v.ulVal = static_cast<ULONG>(value);
  if (vt == VT_BOOL) v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

TEST(ComVariant, ChangesBetweenSimpleTypes) {
  struct Case {
    VARIANT source;
    USHORT flags;
    VARTYPE to;
    HRESULT hr;
    std::wstring text;  // for VT_BSTR results
    long long number;   // for numeric results
  } cases[] = {
      {Number(VT_I4, -42), 0, VT_BSTR, S_OK, L"-42", 0},
      {Number(VT_UI4, 4000000000), 0, VT_BSTR, S_OK, L"4000000000", 0},
      {Number(VT_BOOL, 1), 0, VT_BSTR, S_OK, L"-1", 0},
      {Number(VT_BOOL, 1), VARIANT_ALPHABOOL, VT_BSTR, S_OK, L"True", 0},
      {Number(VT_EMPTY, 0), 0, VT_BSTR, S_OK, L"", 0},
      {TextVariant(L" 17 "), 0, VT_I4, S_OK, L"", 17},
      {TextVariant(L"-17"), 0, VT_UI4, DISP_E_OVERFLOW, L"", 0},
      {TextVariant(L"4294967295"), 0, VT_UI4, S_OK, L"", 4294967295},
      {TextVariant(L"4294967295"), 0, VT_I4, DISP_E_OVERFLOW, L"", 0},
      {TextVariant(L"12abc"), 0, VT_I4, DISP_E_TYPEMISMATCH, L"", 0},
      {TextVariant(L""), 0, VT_I4, DISP_E_TYPEMISMATCH, L"", 0},
      {TextVariant(L"false"), 0, VT_BOOL, S_OK, L"", 0},
      {TextVariant(L"TRUE"), 0, VT_BOOL, S_OK, L"", VARIANT_TRUE},
      {Number(VT_UI4, 3000000000), 0, VT_I4, DISP_E_OVERFLOW, L"", 0},
      {Number(VT_I4, -1), 0, VT_UI4, DISP_E_OVERFLOW, L"", 0},
      {Number(VT_I4, 5), 0, VT_BOOL, S_OK, L"", VARIANT_TRUE},
      {Number(VT_NULL, 0), 0, VT_I4, DISP_E_TYPEMISMATCH, L"", 0},
      {Number(VT_I4, 1), 0, VT_UNKNOWN, DISP_E_TYPEMISMATCH, L"", 0},
  };
  // Taken by reference, so that clearing c.source below empties the table's own variant rather
  // than a copy that shares its BSTR.
  for (Case& c : cases) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = VariantChangeType(&result, &c.source, c.flags, c.to);
    EXPECT_EQ(hr, c.hr) << c.source.vt << " -> " << c.to;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result.vt, c.to);
      if (c.to == VT_BSTR) {
        EXPECT_EQ(std::wstring(result.bstrVal, SysStringLen(result.bstrVal)), c.text);
      }
      if (c.to == VT_I4) {
        EXPECT_EQ(result.lVal, c.number);
      }
      if (c.to == VT_UI4) {
        EXPECT_EQ(result.ulVal, c.number);
      }
      if (c.to == VT_BOOL) {
        EXPECT_EQ(result.boolVal, c.number);
      }
    } else {
      // A failed change must leave the destination empty, with nothing in it for the caller to
      // free.
      EXPECT_EQ(result.vt, VT_EMPTY);
    }
    VariantClear(&result);
    VariantClear(&c.source);
  }
}

TEST(ComVariant, ChangesTypeInPlace) {
  VARIANT v = TextVariant(L"123");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);
}

TEST(ComVariant, CopiesOwnTheirValues) {
  VARIANT text = TextVariant(L"abc");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  // The original goes first: if the copy shared its buffer, the comparison after this would read
  // freed text.
  VariantClear(&text);
  EXPECT_STREQ(copy.bstrVal, L"abc");

  // Copying over a value frees the old one; objects gain a reference.
  TestObject* object = new TestObject;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = static_cast<ITestObject*>(object);
  ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
  EXPECT_EQ(copy.punkVal, unknown.punkVal);
  VARIANT dispatch;
  VariantInit(&dispatch);
  ASSERT_EQ(VariantChangeType(&dispatch, &copy, 0, VT_DISPATCH), S_OK);
  VariantClear(&copy);
  VariantClear(&dispatch);
  // copy and dispatch each held a reference of their own. With both cleared, the one in unknown
  // still keeps the object alive, and clearing that destroys it.
  EXPECT_EQ(TestObject::alive, 1);
  VariantClear(&unknown);
  EXPECT_EQ(TestObject::alive, 0);
}

}  // namespace

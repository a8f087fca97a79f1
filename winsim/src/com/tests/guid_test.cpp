#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include <winsim/com.h>

namespace {

const GUID kSample{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr wchar_t kSampleText[] = L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

TEST(ComGuid, FormatsBracedUpperCase) {
  wchar_t buffer[39];
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_STREQ(buffer, kSampleText);
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);

  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_STREQ(text, kSampleText);
  CoTaskMemFree(text);
}

TEST(ComGuid, ParsesWhatItFormatsInAnyCase) {
  GUID parsed{};
  ASSERT_EQ(CLSIDFromString(kSampleText, &parsed), S_OK);
  EXPECT_EQ(parsed, kSample);
  ASSERT_EQ(IIDFromString(L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &parsed), S_OK);
  EXPECT_EQ(parsed, kSample);
  ASSERT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
  EXPECT_EQ(parsed, CLSID_NULL);
}

TEST(ComGuid, RejectsMalformedText) {
  const wchar_t* bad[] = {
      L"",
      L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",     // no braces
      L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",    // short
      L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9A}",  // long
      L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}",   // not hexadecimal
      L"{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}",   // wrong separator
      L"{0A1B2C3D-4E5F-6071-82934A4B5C6D7E8F9}",   // missing hyphen
  };
  for (const wchar_t* text : bad) {
    GUID parsed = kSample;
    EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(IIDFromString(text, &parsed), E_INVALIDARG) << text;
    EXPECT_EQ(parsed, kSample) << text;
  }
}

TEST(ComGuid, NewGuidsAreRandomVersion4) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(UuidCreate(&b), RPC_S_OK);
  EXPECT_NE(a, b);
  for (const GUID& g : {a, b}) {
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
  }
}

}  // namespace

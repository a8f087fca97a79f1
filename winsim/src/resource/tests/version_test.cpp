/*
 * Checks version records from both ends: they are built and stored as a VERSION resource, then
 * fetched and queried through the Windows version calls. SetVersion writes the record and Info
 * does the two-step fetch of size and block, whose result VerQueryValueW then searches. Files
 * without a version and the parsing of version texts are covered separately.
 */
#include <gtest/gtest.h>

#include <vector>

#include <winsim/errors.h>

#include "resource_fixture.h"

namespace winsim::testing {
namespace {

class VersionTest : public ResourceTest {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test goes on and fails later
  // on the missing version.
  void SetVersion(std::wstring_view path, const char* product, const char* file,
                  std::vector<std::pair<std::wstring, std::wstring>> strings) {
    resource::VersionRecord record;
    ASSERT_TRUE(resource::ParseVersion(product, record.productVersion));
    ASSERT_TRUE(resource::ParseVersion(file, record.fileVersion));
    record.strings = std::move(strings);
    ASSERT_TRUE(
        Update(path, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), 0, resource::MakeVersionInfo(record)));
  }
  std::vector<char> Info(LPCWSTR path) {
    // Starts at 1 so that the check below shows the call really sets it to zero.
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<char> block(size);
    if (size) {
      EXPECT_TRUE(GetFileVersionInfoW(path, handle, size, block.data()));
    }
    return block;
  }
};

TEST_F(VersionTest, FixedInformationAndStrings) {
  MakeProgram(L"C:\\app\\setup.exe");
  SetVersion(L"C:\\app\\setup.exe", "20.0.10.3187", "20.0.9.1",
             {{L"ProductVersion", L"20.0.10.3187"}, {L"ProductName", L"Quorvel 20 \u00e9"}});
  std::vector<char> block = Info(L"C:\\app\\setup.exe");
  ASSERT_FALSE(block.empty());

  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwProductVersionMS, (20u << 16) | 0u);
  // Each pair of numbers shares a DWORD, the earlier one in the high half: 10 and 3187 give 655360
  // + 3187 = 658547.
  EXPECT_EQ(fixed->dwProductVersionLS, (10u << 16) | 3187u);
  EXPECT_EQ(fixed->dwFileVersionLS, (9u << 16) | 1u);

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"20.0.10.3187");
  // Text lengths count characters with the terminator: 12 + 1.
  EXPECT_EQ(length, 13u);
  // Both the table name and the string name are given in other letter case than stored.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\productname", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"Quorvel 20 \u00e9");
  // The first text is still intact after the second was read.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"20.0.10.3187");

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // For binary values the length is in bytes. Read as a little-endian DWORD, the language 0x0409
  // is the low half and the code page 0x04b0 the high half, the reverse of their order in the
  // table's name.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(*static_cast<const DWORD*>(value), 0x04b00409u);
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\Missing", &value, &length));
}

TEST_F(VersionTest, FilesWithoutVersion) {
  MakeProgram(L"C:\\app\\plain.exe");
  ASSERT_TRUE(Update(L"C:\\app\\plain.exe", L"A", MAKEINTRESOURCEW(1), 0, "a"));
  WriteFile(L"C:\\app\\notes.txt", "text");
  for (const wchar_t* path : {L"C:\\app\\plain.exe", L"C:\\app\\notes.txt", L"C:\\app\\missing.exe"}) {
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(path, &handle), 0u) << path;
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  }
}

TEST(VersionTextTest, ParsesFourNumbers) {
  WORD v[4];
  EXPECT_TRUE(resource::ParseVersion("20.0.10.3187", v));
  EXPECT_EQ(v[3], 3187);
  // Too few numbers, too many, one above 65535, letters, an empty part, and a trailing space.
  for (const char* bad : {"20.0.10", "20.0.10.3187.1", "1.2.3.70000", "a.b.c.d", "1..2.3", "1.2.3.4 "})
    EXPECT_FALSE(resource::ParseVersion(bad, v)) << bad;
}

}  // namespace
}  // namespace winsim::testing

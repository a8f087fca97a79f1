#include <gtest/gtest.h>

#include <string>

#include "version/FileVersion.h"

namespace {

using Config::FileVersion;

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

TEST(FileVersionTest, ParsesWideAndNarrowTextsAlike) {
  const std::pair<const char*, const char*> cases[] = {
      {"20.0.10.3187", "20.0.10.3187"},
      {"20.0.10.3187 beta", "20.0.10.3187"},
      {"20.0.10.3187.5", "20.0.10.3187"},
      {"20.0.10.3187\n", "20.0.10.3187"},
      {"20,0,10,3187", "20.0.10.3187"},
      {"20-0-10-3187", "20.0.10.3187"},
      {"20 0 10 3187", "20.0.10.3187"},
      {"007.08.09.010", "7.8.9.10"},
      {"4294967295.0.0.1", "4294967295.0.0.1"},
      {"1.4294967296.3.4", "1.0.0.0"},
      {"", "0.0.0.0"},
      {"1.2.3", "0.0.0.0"},
      {"100.2.3", "0.0.0.0"},
      {"10.20.3", "0.0.0.0"},
      {"v20.0.10.3187", "0.0.0.0"},
      {" 20.0.10.3187", "0.0.0.0"},
      {"20..0.10.3187", "0.0.0.0"},
  };
  for (const auto& [text, expected] : cases) {
    FileVersion narrow;
    narrow.ParseNarrow(text);
    EXPECT_EQ(narrow.ToString(), expected) << text;
    const FileVersion wide(Widen(text));
    EXPECT_EQ(wide.ToWString(), Widen(expected)) << text;
  }
  // A separator is one character, whatever its size in UTF-8.
  EXPECT_EQ(FileVersion(L"1\u00B72\u00B73\u00B74").ToString(), "1.2.3.4");
}

TEST(FileVersionTest, ParsingReplacesTheValue) {
  FileVersion version(L"1.2.3.4");
  version.Parse(L"not a version");
  EXPECT_EQ(version.ToString(), "0.0.0.0");
  version = std::wstring(L"5.6.7.8");
  EXPECT_EQ(version.ToString(), "5.6.7.8");
  version.ParseNarrow("9.9.4294967296.9");
  EXPECT_EQ(version.ToString(), "9.9.0.0");
  // Long texts neither hang the matcher nor throw.
  version.ParseNarrow(std::string(200000, '1'));
  EXPECT_EQ(version.ToString(), "0.0.0.0");
  version.Parse(L"1.2.3.4" + std::wstring(200000, L'x'));
  EXPECT_EQ(version.ToString(), "1.2.3.4");
}

TEST(FileVersionTest, Comparisons) {
  const FileVersion current(L"20.0.10.3187");
  EXPECT_TRUE(current < FileVersion(L"20.0.11.0"));
  EXPECT_TRUE(current > FileVersion(L"20.0.9.9999"));
  EXPECT_TRUE(current == FileVersion(L"20,0,10,3187"));
  EXPECT_FALSE(current < current);
  EXPECT_FALSE(current > current);
  // Unsigned: the largest number is not negative.
  EXPECT_TRUE(FileVersion(L"4294967295.0.0.0") > FileVersion(L"1.0.0.0"));
  EXPECT_TRUE(FileVersion(L"1.0.0.4294967295") > FileVersion(L"1.0.0.0"));
  EXPECT_TRUE(FileVersion() < FileVersion(L"0.0.0.1"));
}

TEST(FileVersionTest, CopySwapAndTheInstallersVersion) {
  FileVersion a(L"1.2.3.4");
  FileVersion b(L"5.6.7.8");
  a.swap(b);
  EXPECT_EQ(a.ToString(), "5.6.7.8");
  EXPECT_EQ(b.ToString(), "1.2.3.4");
  FileVersion c;
  c = a;
  EXPECT_TRUE(c == a);
  EXPECT_EQ(FileVersion::InstallerVersion().ToString(), "20.0.10.3187");
}

}  // namespace

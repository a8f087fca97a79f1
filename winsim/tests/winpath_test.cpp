/*
 * Checks the splitting, joining and comparing of Windows paths, with either slash accepted as the
 * separator.
 */
#include <gtest/gtest.h>

#include <winsim/winpath.h>

using namespace winsim::winpath;

TEST(WinPath, SplitsAndJoins) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    const wchar_t* name;
    const wchar_t* stem;
    const wchar_t* ext;
  };
  // The rows pin the edges: a trailing separator still leaves the name a, a drive root is its own
  // parent, and a leading dot begins a name, not an extension.
  const Case cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", L"b.txt", L"b", L".txt"},
      {L"C:/a/b.tar.gz", L"C:\\a", L"b.tar.gz", L"b.tar", L".gz"},
      {L"C:\\a\\", L"C:\\", L"a", L"a", L""},
      {L"C:\\", L"C:\\", L"", L"", L""},
      {L"name", L"", L"name", L"name", L""},
      {L"C:\\dir\\.hidden", L"C:\\dir", L".hidden", L".hidden", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parent(c.path), c.parent) << c.path;
    EXPECT_EQ(FileName(c.path), c.name) << c.path;
    EXPECT_EQ(Stem(c.path), c.stem) << c.path;
    EXPECT_EQ(Extension(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(Join(L"C:\\a\\", L"\\b"), L"C:\\a\\b");
  EXPECT_EQ(Join(L"C:\\a", L"b"), L"C:\\a\\b");
  EXPECT_EQ(Normalize(L"C:/a//b\\"), L"C:\\a\\b");
}

TEST(WinPath, ComparesWithoutCaseAndSeparatorStyle) {
  EXPECT_TRUE(Equal(L"c:/PROGRAM FILES/x", L"C:\\Program Files\\x\\"));
  EXPECT_TRUE(IsWithin(L"C:\\a\\b\\c", L"c:\\A"));
  // C:\ab begins with the text C:\a, so a match has to end at a separator.
  EXPECT_FALSE(IsWithin(L"C:\\ab", L"C:\\a"));
  EXPECT_TRUE(IsAbsolute(L"C:\\x"));
  // Without the separator, the path is relative to the current folder of drive C.
  EXPECT_FALSE(IsAbsolute(L"C:x"));
  EXPECT_EQ(DriveLetter(L"d:\\x"), L'D');
}

/*
 * Imports registry files as text and compares what the registry calls then read, and exports keys
 * to compare the text. The central test takes a file in the editor's own format through import,
 * typed reads and export, and expects the same bytes back. Others cover encodings, megabytes of
 * binary data, deletions and faulty input. Import and export take the registry view as an
 * argument, so the reads after them have to name the same view to find the keys.
 */
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

using namespace std::string_literals;
using winsim::regfile::RegFileError;

// Written as the registry editor writes it: hex lines wrap before column 80
// with "\" and a two-space indent.
constexpr const char* kEditorFile =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 20]\r\n"
    "@=\"Quorvel 20\"\r\n"
    "\"installer_log_level\"=\"Info\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Quorvel 20\\\\\"\r\n"
    "\"Say \\\"hi\\\"\"=\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Modules\"=hex(7):6d,00,61,00,69,00,6e,00,00,00,65,00,64,00,69,00,74,00,00,00,\\\r\n"
    "  00,00\r\n"
    "\"Data\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,\\\r\n"
    "  00,65,00,73,00,25,00,5c,00,51,00,00,00\r\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
    "  2f,30,31,32,33,34,35,36,37,38,39,3a,3b\r\n"
    "\"Size\"=hex(b):00,10,00,00,00,00,00,00\r\n"
    "\"Nothing\"=hex(0):\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 20\\settings]\r\n"
    "\"Verify Peer\"=dword:00000001\r\n"
    "\r\n";

// FF FE is the byte-order mark of UTF-16LE, the encoding the editor gives to files of version
// 5.00.
std::string Utf16File(const std::string& utf8) {
  return "\xFF\xFE" + winsim::ToUtf16Le(winsim::FromUtf8(utf8));
}

class RegFileTest : public winsim::testing::MachineTest {
 protected:
  // Reads a value below HKLM with its terminators kept, so expected strings carry an explicit
  // length. A key that does not open and a value that is not there give two different marker texts
  // instead of failing the test.
  static std::wstring ReadString(const wchar_t* path, const wchar_t* name, REGSAM view,
                                 DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key)) return L"<no key>";
    // The first query asks for the size in bytes only; the second fills a string of just that
    // size.
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size)) {
      RegCloseKey(key);
      return L"<missing>";
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    return text;
  }
};

// The export must reproduce the header, escapes, line wraps and order of kEditorFile, so a change
// to that constant has to follow the editor's format to the byte.
TEST_F(RegFileTest, EditorFileImportsReadsBackAndExportsByteIdentical) {
  const std::string file = Utf16File(kEditorFile);
  winsim::regfile::Import(file, KEY_WOW64_64KEY);

  DWORD type = 0;
  // main and edit with a terminator each, and one more for the list, make 5 + 5 + 1 = 11
  // characters.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Modules", KEY_WOW64_64KEY, &type),
            std::wstring(L"main\0edit\0\0", 11));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The variable reference comes back unexpanded: 14 characters for %ProgramFiles%, two for \Q and
  // the terminator make 17.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Data", KEY_WOW64_64KEY, &type),
            std::wstring(L"%ProgramFiles%\\Q\0", 17));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Path", KEY_WOW64_64KEY),
            std::wstring(L"C:\\Program Files\\Quorvel 20\\\0", 29));
  // An empty string still holds its terminator, so one character is read. The escaped quotes of
  // the file are plain quotes in the name.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Say \"hi\"", KEY_WOW64_64KEY), std::wstring(L"\0", 1));
  // The empty name is the key's default value, which the file writes as @.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"", KEY_WOW64_64KEY), std::wstring(L"Quorvel 20\0", 11));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel 20", 0, KEY_READ | KEY_WOW64_64KEY, &key),
            0);
  // The file lists the bytes 00 to 3b, which are 60; the last has index 59, equal to its value.
  BYTE blob[60];
  DWORD size = sizeof(blob);
  ASSERT_EQ(RegQueryValueExW(key, L"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(blob[59], 0x3b);
  QWORD qword = 0;
  size = 8;
  ASSERT_EQ(RegQueryValueExW(key, L"Size", nullptr, &type, reinterpret_cast<BYTE*>(&qword), &size), 0);
  // hex(b) lists bytes from the lowest up: 00,10 and zeros give 0x1000, which is 4096.
  EXPECT_EQ(qword, 4096u);
  DWORD dword = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueExW(key, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&dword), &size), 0);
  // dword: takes hexadecimal digits, so 0000002a is 42.
  EXPECT_EQ(dword, 42u);
  // Starting from 1 shows that the call itself sets the size to 0.
  size = 1;
  EXPECT_EQ(RegQueryValueExW(key, L"Nothing", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_NONE);
  EXPECT_EQ(size, 0u);
  RegCloseKey(key);

  EXPECT_EQ(winsim::regfile::Export(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 20", KEY_WOW64_64KEY), file);
  // The 32-bit view does not see keys written to the 64-bit view.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Count", KEY_WOW64_32KEY), L"<no key>");
}

TEST_F(RegFileTest, UnicodeTextAndOtherEncodings) {
  // UTF-8 without byte-order mark, non-ASCII names and data, to the 32-bit view.
  winsim::regfile::Import(
      "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\Quorvel 20]\n\"Größe\"=\"日本語 €\"\n",
      0x200);
  // Asked for with a small g: the name matches without regard to case. Five characters and the
  // terminator make 6.
  EXPECT_EQ(ReadString(L"Software\\Quorvel 20", L"größe", KEY_WOW64_32KEY), std::wstring(L"日本語 €\0", 6));
  // The 32-bit view of HKLM\Software is the WOW6432Node key of the 64-bit view, so the same value
  // is found there.
  EXPECT_EQ(ReadString(L"SOFTWARE\\WOW6432Node\\Quorvel 20", L"Größe", KEY_WOW64_64KEY),
            std::wstring(L"日本語 €\0", 6));
  // The old format is in the ANSI code page (Windows-1252), also the text of hex(2) and hex(7).
  winsim::regfile::Import(
      "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\xC4]\r\n\"E\"=hex(2):25,41,25,80,00\r\n"
      "\"Gr\xF6\xDF\x65\"=\"\x80 5\"\r\n",
      KEY_WOW64_64KEY);
  // In this format hex(2) holds one byte per character: 25,41,25,80,00 become five characters,
  // with 80 as the euro sign.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Old\u00C4", L"E", KEY_WOW64_64KEY), std::wstring(L"%A%\u20AC\0", 5));
  // The file text spells the e as \x65, because a plain e after \xDF would be read as another
  // digit of that escape.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Old\u00C4", L"Gr\u00F6\u00DF\x65", KEY_WOW64_64KEY),
            std::wstring(L"\u20AC 5\0", 4));
}

TEST_F(RegFileTest, ExportedMegabytesImportBack) {
  std::string blob(3u << 20, '\0');
  // A varying pattern, so that a lost, doubled or shifted stretch shows up; the cast keeps the low
  // byte, for example 989, or 0xDD, for i = 1.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7919) >> 3);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            0);
  ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                           static_cast<DWORD>(blob.size())),
            0);
  RegCloseKey(key);
  const std::string file = winsim::regfile::Export(L"HKLM\\SOFTWARE\\Big", KEY_WOW64_64KEY);
  // The key is removed first, so what is read afterwards can come only from the file.
  ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", KEY_WOW64_64KEY, 0), 0);

  winsim::regfile::Import(file, KEY_WOW64_64KEY);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  std::string back(blob.size(), '\0');
  DWORD size = static_cast<DWORD>(back.size());
  EXPECT_EQ(RegQueryValueExW(key, L"Blob", nullptr, nullptr, reinterpret_cast<BYTE*>(back.data()), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(size, blob.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(back == blob);
}

// A minus before a key's path deletes the key, a minus as data deletes the value. Naming a key or
// value that is not there is no error.
TEST_F(RegFileTest, DeletionsOfKeysAndValues) {
  winsim::regfile::Import(Utf16File(kEditorFile), KEY_WOW64_64KEY);
  winsim::regfile::Import(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 20\\settings]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never There]\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 20]\r\n"
      "\"Count\"=-\r\n"
      "\"Absent\"=-\r\n",
      KEY_WOW64_64KEY);
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20\\settings", L"Verify Peer", KEY_WOW64_64KEY), L"<no key>");
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"Count", KEY_WOW64_64KEY), L"<missing>");
  // Values that the second file does not mention keep their data.
  EXPECT_EQ(ReadString(L"SOFTWARE\\Quorvel 20", L"installer_log_level", KEY_WOW64_64KEY),
            std::wstring(L"Info\0", 5));
}

TEST_F(RegFileTest, FaultyFilesNameTheLineAndChangeNothing) {
  const std::string good =
      "Windows Registry Editor Version "
      "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\r\n\"a\"=\"1\"\r\n";
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"Windows Registry Editor Version 4.00\r\n", 1},
      {good + "\"b\"=dword:123456789\r\n", 5},
      {good + "\"b\"=hex:01,zz\r\n", 5},
      {good + "\"b\"=hex:01,\\\r\n  02,0x3\r\n", 5},
      {good + "\"b\"=hex:01,\\\r\n", 5},
      {good + "\"b\"=\"open\r\n", 5},
      {good + "\"b\"=\"a\\q\"\r\n", 5},
      {good + "\"b\"=text\r\n", 5},
      {good + "\"b\"\r\n", 5},
      {good + "\r\n[HKEY_NOWHERE\\X]\r\n", 6},
      {good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\r\n", 5},
      {good + "[-HKEY_LOCAL_MACHINE]\r\n\"c\"=\"1\"\r\n", 5},
      {"Windows Registry Editor Version 5.00\r\n\"a\"=\"1\"\r\n", 2},
      {good + "garbage\r\n", 5},
      {good + "\"b\"=\"caf\xE9\"\r\n", 5},  // not UTF-8
      {good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A"s + '\0' + "B]\r\n\"c\"=\"1\"\r\n", 5},
      {good + "\"c"s + '\0' + "d\"=\"1\"\r\n", 5},
      {Utf16File(good) + std::string("\"\0\x00\xD8\"\0=\0\"\0"
                                     "1\0\"\0",
                                     14),
       5},  // a lone surrogate
      {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\r\n\"a\"=\"\x81\"\r\n", 4},
  };
  for (const auto& c : cases) {
    try {
      winsim::regfile::Import(c.text, KEY_WOW64_64KEY);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RegFileError& e) {
      EXPECT_EQ(e.Line(), c.line) << c.text << " -> " << e.what();
    }
    // The good lines before the fault must have no effect either. The cases share one machine, so
    // this also keeps a leftover from reaching the next case.
    EXPECT_EQ(ReadString(L"SOFTWARE\\Partial", L"a", KEY_WOW64_64KEY), L"<no key>") << c.text;
  }
}

}  // namespace

/*
 * Calls the registry functions in this process and checks results, sizes, order, access rights and
 * views against the behaviour of Windows. Without a view flag the calls act as for a 32-bit
 * program on 64-bit Windows, so keys below HKLM\Software go to WOW6432Node unless KEY_WOW64_64KEY
 * is given. The fixture's helpers wrap the calls for making, opening and reading keys; keys handed
 * out by Create and Open belong to the test, which closes them. Further tests cover calls that act
 * on many subkeys at once, transactions, the checkpoint of the log, and writers running in
 * parallel.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/subkeys.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "../stored_values.h"
#include "string_values.h"

namespace {

using registry_tests::GetString;
using registry_tests::SetString;
using winsim::testing::MachineTest;

class RegistryTest : public MachineTest {
 protected:
  // Makes the key with its parents, or opens it if it exists; the disposition tells which. The
  // caller closes the handle. A failure is recorded and a null key returned, as ASSERT cannot be
  // used in a function with a result.
  HKEY Create(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition),
        ERROR_SUCCESS)
        << winsim::ToUtf8(path);
    return key;
  }
  // For tests that need the key to exist but no handle to it.
  void CreateAndClose(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    RegCloseKey(Create(root, path, sam));
  }
  // Leaves the result to the caller and records nothing, since many tests expect a refusal here.
  LSTATUS Open(HKEY root, const wchar_t* path, REGSAM sam, HKEY* key) {
    return RegOpenKeyExW(root, path, 0, sam, key);
  }
  // Any failure counts as false, a denied access as well as a missing key. The default access
  // names no view, so keys below HKLM\Software are looked up in the 32-bit view.
  bool Exists(HKEY root, const wchar_t* path, REGSAM sam = KEY_READ) {
    HKEY key = nullptr;
    if (Open(root, path, sam, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Creates the key if needed, so tests can write a value in one step. The view decides where
  // below HKLM the key lands.
  void WriteString(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text,
                   REGSAM view) {
    HKEY key = Create(root, path, KEY_WRITE | view);
    EXPECT_EQ(SetString(key, name, text), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Answers text in place of an error: one marker for a key that does not open, and GetString's
  // own for a value that is missing. A single comparison thus tells the cases apart.
  std::wstring ReadString(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM view) {
    HKEY key = nullptr;
    if (Open(root, path, KEY_READ | view, &key) != ERROR_SUCCESS) return L"<no key>";
    std::wstring text = GetString(key, name);
    RegCloseKey(key);
    return text;
  }
  // Joins the two halves of the FILETIME into one number that can be compared. The high half is
  // widened before the shift, as a shift by 32 would not fit its 32 bits.
  static std::uint64_t LastWrite(HKEY key) {
    FILETIME time{};
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &time),
              ERROR_SUCCESS);
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  }
  // A key name has at most 255 characters, so 260 leave room for the terminator. The loop stops at
  // the first result that is not success, so an error shows as a shorter list.
  static std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[260];
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 260) == ERROR_SUCCESS; ++i) names.emplace_back(name);
    return names;
  }
  // Lists names in the order the registry enumerates them; the default value appears as an empty
  // name. A name of 260 characters or more would end the list early.
  static std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[260];
    for (DWORD i = 0;; ++i) {
      // Set anew for each index, because the call replaces the buffer's capacity with the length
      // of the name it found.
      DWORD chars = 260;
      if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    return names;
  }
};

// A key of 50,000 values enumerates in creation order with one step per
// index, as on Windows: counting from the first value for each index took
// minutes here. The enumeration must end within a minute. An index out of
// turn is still answered from the start.
TEST_F(RegistryTest, AKeyOfManyValuesEnumeratesStepByStep) {
  constexpr int kValues = 50000;
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Many");
  // One transaction around the loop commits the 50,000 writes once instead of one by one.
  winsim::registry::Transaction([&] {
    for (int i = 0; i < kValues; ++i) {
      const DWORD data = static_cast<DWORD>(i);
      RegSetValueExW(key, (L"v" + std::to_wstring(i)).c_str(), 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&data), sizeof data);
    }
  });
  // The clock starts after the writes, so only the enumeration is measured.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::wstring> names = ValueNames(key);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  ASSERT_EQ(names.size(), static_cast<size_t>(kValues));
  for (const int i : {0, 1, 4999, kValues - 1}) EXPECT_EQ(names[i], L"v" + std::to_wstring(i));
  // 7 does not follow the last index asked for, 3 goes back, 4 follows 3 in turn, and 50,000 is
  // one past the last value.
  for (const DWORD index : {DWORD{7}, DWORD{3}, DWORD{4}, DWORD{kValues}}) {
    wchar_t name[16];
    DWORD chars = 16;
    const LSTATUS result = RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (index == kValues) {
      EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    } else {
      EXPECT_EQ(std::wstring(name, chars), L"v" + std::to_wstring(index));
    }
  }
  RegCloseKey(key);
}

// Covers how keys are made, found and spelled: parents come into being with the key, and lookups
// ignore case while the first spelling stays.
TEST_F(RegistryTest, CreateMakesIntermediateKeysAndReportsDisposition) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Quorvel 20\\a\\b", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other letters must open the existing key, not make a second one.
  key = Create(HKEY_CURRENT_USER, L"SOFTWARE\\quorvel 20\\A\\B", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Quorvel 20\\a"));
  // HKEY_CURRENT_USER is the key of the user's SID below HKEY_USERS, so the key is reachable by
  // both paths.
  EXPECT_TRUE(Exists(HKEY_USERS, (machine().UserSid() + L"\\Software\\Quorvel 20\\a\\b").c_str()));
  HKEY missing = nullptr;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Nothing", KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // Names keep the case they were created with.
  HKEY parent = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"software\\QUORVEL 20", KEY_READ, &parent), ERROR_SUCCESS);
  // The second Create asked for A, but the key is still listed as a.
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::wstring>{L"a"});
  RegCloseKey(parent);

  // Key and value names compare without regard to the case of their letters, also next to other
  // characters; nothing else folds.
  struct Names {
    const wchar_t* made;
    const wchar_t* asked;
    bool same;
  };
  // The characters { and [ differ by 0x20, as do ~ and ^, which is also the distance between a
  // small and a capital ASCII letter. A comparison that merely cleared that bit would take these
  // names for equal. The Cyrillic pairs check that letters outside ASCII fold, and that the rest
  // of such a name still counts.
  const Names names[] = {
      {L"mixed_9-x", L"MIXED_9-X", true}, {L"Ключ-x", L"Ключ-X", true},  {L"{brace}", L"[BRACE]", false},
      {L"tilde~", L"TILDE^", false},      {L"Ключ-x", L"Ключ-Y", false},
  };
  for (const auto& n : names) {
    const std::wstring made = std::wstring(L"Software\\Case\\") + n.made;
    const std::wstring asked = std::wstring(L"Software\\Case\\") + n.asked;
    // The same text names both the key and the value in it, so one case tests the two lookups.
    WriteString(HKEY_CURRENT_USER, made.c_str(), n.made, L"1", 0);
    EXPECT_EQ(Exists(HKEY_CURRENT_USER, asked.c_str()), n.same) << winsim::ToUtf8(n.asked);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, made.c_str(), n.asked, 0), n.same ? L"1" : L"<missing>")
        << winsim::ToUtf8(n.asked);
  }
}

// Names and depth are tried at the limit and one past it. A refused path must leave nothing
// behind, not even the part that was within the limits.
TEST_F(RegistryTest, WindowsLimitsOfNamesAndDepth) {
  // Hands back the result instead of expecting success, and closes the key only when there is one.
  auto create = [](HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    const LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc;
  };
  EXPECT_EQ(create(HKEY_CURRENT_USER, L"Software\\" + std::wstring(255, L'k')), ERROR_SUCCESS);
  // The name that is too long stands in the middle of the path, so it must be found before a key
  // is made.
  EXPECT_EQ(create(HKEY_CURRENT_USER, L"Software\\" + std::wstring(256, L'k') + L"\\x"),
            ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, (L"Software\\" + std::wstring(256, L'k')).c_str()));

  // HKEY_CURRENT_USER is \REGISTRY\USER\<SID>: 509 levels below it reach the 512th.
  std::wstring deepest = L"d";
  // Adds 508 levels to the first, 509 in all; with REGISTRY, USER and the SID above them that
  // makes 512.
  for (int level = 2; level <= 509; ++level) deepest += L"\\d";
  EXPECT_EQ(create(HKEY_CURRENT_USER, deepest + L"\\d"), ERROR_INVALID_PARAMETER);
  // Not even the first level may exist after the refused call, though it alone would have been
  // valid.
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"d"));
  EXPECT_EQ(create(HKEY_CURRENT_USER, deepest), ERROR_SUCCESS);
  HKEY key = Create(HKEY_CURRENT_USER, deepest.c_str());
  // The depth counts from the root of the registry, not from the handle: one more level below the
  // deepest key is refused.
  EXPECT_EQ(create(key, L"e"), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(SetString(key, std::wstring(16383, L'v').c_str(), L"x"), ERROR_SUCCESS);
  // A value name may have 16383 characters, one more is refused; reading the longer name then
  // finds no value.
  EXPECT_EQ(SetString(key, std::wstring(16384, L'w').c_str(), L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetString(key, std::wstring(16383, L'v').c_str()), L"x");
  EXPECT_EQ(GetString(key, std::wstring(16384, L'w').c_str()), L"<missing>");
  RegCloseKey(key);
  // Also shows that a tree of 509 nested levels can be deleted in one call.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"d"), ERROR_SUCCESS);
}

// Sizes are told in bytes of wide characters, while the stored form of a string is UTF-16LE; the
// test looks at both.
TEST_F(RegistryTest, ValuesRoundTripWithWindowsSizes) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Values");
  const DWORD dword = 0x12345678;
  const QWORD qword = 0x1122334455667788ULL;
  const BYTE binary[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(SetString(key, L"Text", L"abc"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Bin", 0, REG_BINARY, binary, 4), ERROR_SUCCESS);
  // No data at all is valid: a null pointer goes with size 0, and the value exists afterwards.
  ASSERT_EQ(RegSetValueExW(key, L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Three letters and the terminator, four wide characters.
  EXPECT_EQ(size, 4 * sizeof(wchar_t));
  EXPECT_EQ(GetString(key, L"TEXT"), L"abc");

  // Too small a buffer: ERROR_MORE_DATA with the size needed.
  DWORD small = 0;
  // Two bytes are offered where eight are needed; the call must fail and put 8 in place of the 2.
  size = 2;
  EXPECT_EQ(RegQueryValueExW(key, L"Qword", nullptr, &type, reinterpret_cast<BYTE*>(&small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  QWORD q = 0;
  size = 8;
  EXPECT_EQ(RegQueryValueExW(key, L"Qword", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(q, qword);
  EXPECT_EQ(type, REG_QWORD);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  // With no place for type, data or size, the query serves only to tell whether the value exists.
  EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

  // Strings are stored as UTF-16LE, other data byte for byte.
  std::vector<winsim::registry::StoredValue> stored;
  ASSERT_EQ(winsim::registry::ReadStoredValues(key, stored), ERROR_SUCCESS);
  ASSERT_EQ(stored.size(), 5u);
  // Values come in creation order, so index 0 is Text and 3 is Bin. Four units of two bytes make
  // 8, whatever the size of wchar_t.
  EXPECT_EQ(stored[0].data, std::string("a\0b\0c\0\0\0", 8));
  // 0x12345678 with its lowest byte first.
  EXPECT_EQ(stored[1].data, std::string("\x78\x56\x34\x12", 4));
  EXPECT_EQ(stored[3].data, std::string("\0\1\2\xFF", 4));

  EXPECT_EQ(RegDeleteValueW(key, L"BIN"), ERROR_SUCCESS);
  // The delete before this one used other letters for the same value, so nothing is left to
  // delete.
  EXPECT_EQ(RegDeleteValueW(key, L"Bin"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// The size that a query tells, with no buffer or too small a one, is the size of what a read hands out,
// for strings whose stored form decodes to fewer or more wide characters than it has units.
TEST_F(RegistryTest, SizeQueriesTellTheSizeOfTheRead) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Sizes");
  // Pair holds the units D83D and DE00, which decode to the single character U+1F600: with the
  // terminator, three units become two wide characters. LoneHigh holds D800 without its partner,
  // read as U+FFFD, and gets no terminator because none is stored. OddByte ends in half a unit,
  // which still yields its letter.
  const struct {
    const wchar_t* name;
    DWORD type;
    std::string stored;
    std::wstring read;  // for REG_BINARY, as bytes
  } cases[] = {
      {L"Plain", REG_SZ, std::string("a\0b\0\0\0", 6), std::wstring(L"ab\0", 3)},
      {L"Pair", REG_SZ, std::string("\x3D\xD8\x00\xDE\0\0", 6), std::wstring(L"\U0001F600\0", 2)},
      {L"LoneHigh", REG_EXPAND_SZ, std::string("\x00\xD8\x61\x00", 4), L"\uFFFDa"},
      {L"OddByte", REG_SZ, std::string("a\0b", 3), L"ab"},
      {L"Bytes", REG_BINARY, std::string("\1\2\3", 3), L""},
  };
  for (const auto& c : cases) {
    // Written in stored form, because a string passed to RegSetValueExW would be encoded on the
    // way and could not produce these bytes.
    ASSERT_EQ(winsim::registry::WriteStoredValue(key, c.name, c.type, c.stored), ERROR_SUCCESS) << c.name;
    // Binary data counts as stored, strings by the wide characters they decode to.
    const DWORD expected = c.type == REG_BINARY ? static_cast<DWORD>(c.stored.size())
                                                : static_cast<DWORD>(c.read.size() * sizeof(wchar_t));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(size, expected) << c.name;
    // Eight bytes more than needed, so that the last read has to bring the size down to the true
    // one.
    std::vector<BYTE> buffer(expected + 8);
    // One byte short must already be refused. The smallest expected size here is 3, so the
    // subtraction cannot wrap.
    size = expected - 1;
    EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA)
        << c.name;
    EXPECT_EQ(size, expected) << c.name;
    size = static_cast<DWORD>(buffer.size());
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    ASSERT_EQ(size, expected) << c.name;
    if (c.type != REG_BINARY) {
      EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data()), size / sizeof(wchar_t)), c.read)
          << c.name;
    }
  }
  RegCloseKey(key);
}

// Subkeys are enumerated sorted by name, values in the order of their creation.
TEST_F(RegistryTest, EnumerationOrderAndNameBuffers) {
  HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Order");
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"_under", L"Delta"}) CreateAndClose(key, name);
  // The names sort as if in capitals: _ is 0x5F and comes after Z at 0x5A. Compared in small
  // letters, _under would come first.
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::wstring>{L"Alpha", L"beta", L"Delta", L"gamma", L"_under"}));
  for (const wchar_t* name : {L"z", L"a", L"m"}) SetString(key, name, L"1");
  SetString(key, L"A", L"2");  // overwriting keeps the place and the first spelling
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"z", L"a", L"m"}));
  EXPECT_EQ(GetString(key, L"a"), L"2");

  // A subkey deleted while the handle enumerates moves the later ones up by one index, as on Windows.
  wchar_t step[8];
  // The first two calls bring the handle to index 2. With Alpha gone, the list is beta, Delta,
  // gamma, _under, so index 2 is gamma and Delta is passed over. A position remembered from before
  // the delete would give Delta.
  ASSERT_EQ(RegEnumKeyW(key, 0, step, 8), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyW(key, 1, step, 8), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(key, L"Alpha"), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyW(key, 2, step, 8), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(step), L"gamma");
  CreateAndClose(key, L"Alpha");

  // Alpha needs six characters with its terminator, so a buffer of five is too small by just that
  // one.
  wchar_t name[5];
  DWORD chars = 5;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 6;
  wchar_t bigger[6];
  EXPECT_EQ(RegEnumKeyExW(key, 0, bigger, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the length comes back without the terminator.
  EXPECT_EQ(chars, 5u);
  // Five subkeys have the indexes 0 to 4.
  EXPECT_EQ(RegEnumKeyW(key, 5, bigger, 6), ERROR_NO_MORE_ITEMS);

  // Longest names count characters without a terminator, 6 for _under and 1 for the values. The
  // longest data counts bytes with it: one digit and the terminator.
  DWORD subkeys = 0, values = 0, maxSubkey = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 5u);
  EXPECT_EQ(maxSubkey, 6u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 1u);
  EXPECT_EQ(maxData, 2 * sizeof(wchar_t));
  // Each figure asked for alone is the same as asked for with the others.
  const std::pair<int, DWORD> alone[] = {{0, 5u}, {1, 6u}, {2, 3u}, {3, 1u}, {4, 2 * sizeof(wchar_t)}};
  for (const auto& [which, expected] : alone) {
    // One pointer is set and the other four stay null, so each turn asks for a single figure.
    DWORD figure = 0;
    DWORD* out[5] = {};
    out[which] = &figure;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, out[0], out[1], nullptr, out[2], out[3],
                               out[4], nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(figure, expected) << "figure " << which;
  }
  RegCloseKey(key);
}

// Follows keys and open handles through deletion: of a single key, of a tree, and of both inside a
// transaction.
TEST_F(RegistryTest, DeletingKeysAndHandlesOfDeletedKeys) {
  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\a\\b");
  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\c");
  // Kept open over the deletion of its key, to see what the handle answers afterwards.
  HKEY held = Create(HKEY_CURRENT_USER, L"Software\\Tree\\a");
  // RegDeleteKeyW does not take a key that still has subkeys; b has to go first.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\a"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\a\\b"), ERROR_FILE_NOT_FOUND);
  // An open handle does not prevent the deletion.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\Tree\\A", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);

  // The old handle fails cleanly, also after a key of the same name is made again.
  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\a");
  // The handle stands for the key that was deleted, not for its path; writing must not reach the
  // new key of the same name.
  EXPECT_EQ(SetString(held, L"x", L"y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(held, L"x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  wchar_t name[260];
  EXPECT_EQ(RegEnumKeyW(held, 0, name, 260), ERROR_KEY_DELETED);
  // A handle must be closed even when its key is gone. The second close finds no handle any more.
  EXPECT_EQ(RegCloseKey(held), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);

  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\c\\d\\e");
  HKEY tree = Create(HKEY_CURRENT_USER, L"Software\\Tree");
  SetString(tree, L"v", L"1");
  // Deletes c together with d and e below it, which RegDeleteKeyW would refuse.
  EXPECT_EQ(RegDeleteTreeW(tree, L"c"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tree\\c"));
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);  // empties the key, keeps it
  EXPECT_EQ(SubkeyNames(tree), std::vector<std::wstring>{});
  EXPECT_EQ(ValueNames(tree), std::vector<std::wstring>{});
  RegCloseKey(tree);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Tree"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Nothing"), ERROR_FILE_NOT_FOUND);

  // Inside one transaction, keys found before their tree is deleted are not found after it, nor their values.
  winsim::registry::Transaction([&] {
    HKEY deep = Create(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z");
    SetString(deep, L"v", L"1");
    RegCloseKey(deep);
    // Looking the key up here matters: what the transaction learns by it must be forgotten when
    // the tree goes.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tree\\x"), ERROR_SUCCESS);
    for (const wchar_t* gone : {L"Software\\Tree\\x", L"Software\\Tree\\x\\y", L"Software\\Tree\\x\\y\\z"})
      EXPECT_FALSE(Exists(HKEY_CURRENT_USER, gone)) << winsim::ToUtf8(gone);
    DWORD disposition = 0;
    deep = Create(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z", KEY_ALL_ACCESS, &disposition);
    // Had a trace of the old key been left, this would report an existing key, and the value v
    // would still be there.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(GetString(deep, L"v"), L"<missing>");
    RegCloseKey(deep);

    // Handles used in the transaction, on a key deleted alone and on one deleted with its tree.
    HKEY leaf = Create(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z");
    HKEY middle = Create(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y");
    EXPECT_EQ(SetString(leaf, L"v", L"1"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(middle, L"v", L"1"), ERROR_SUCCESS);
    // The leaf goes alone here, while middle goes later with its whole tree; both handles must
    // then report a deleted key.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(leaf, L"v", L"2"), ERROR_KEY_DELETED);
    // A new key takes the leaf's place, so that the tree deletion has something below middle to
    // remove.
    CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z");
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tree\\x"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(middle, L"v", L"2"), ERROR_KEY_DELETED);
    RegCloseKey(leaf);
    RegCloseKey(middle);
    // Made last, so this is the state that the commit has to keep.
    CreateAndClose(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z");
  });
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Tree\\x\\y\\z"));
}

// The subkeys of a key read and deleted at once see and spare what the calls key by key would.
TEST_F(RegistryTest, SubkeysReadAndDeletedAtOnce) {
  // Without it, these keys below HKLM would go to the 32-bit view, where the paths in the settings
  // below are not looked for.
  constexpr REGSAM k64 = KEY_WOW64_64KEY;
  HKEY parent = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", KEY_ALL_ACCESS | k64);
  // Opened through parent, the key takes over parent's view.
  HKEY b = Create(parent, L"b");
  SetString(b, L"first", L"one");
  const DWORD seven = 7;
  RegSetValueExW(b, L"second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven);
  RegCloseKey(b);
  HKEY a = Create(parent, L"A");
  SetString(a, L"only", L"two");
  RegCloseKey(a);
  // A value two levels down, which must not show up: only the direct subkeys are read.
  HKEY deep = Create(parent, L"b\\deep");
  SetString(deep, L"below", L"not read");
  RegCloseKey(deep);
  // May not be opened once the setting below is in force. The read passes over it and still
  // succeeds.
  HKEY locked = Create(parent, L"Locked");
  SetString(locked, L"hidden", L"not read");
  RegCloseKey(locked);
  CreateAndClose(parent, L"empty");
  SetSetting(
      "/failures/registry",
      R"({"denyOpen": ["HKLM\\SOFTWARE\\Many\\Locked"], "denyWrite": ["HKLM\\SOFTWARE\\Many\\empty"]})");

  std::vector<winsim::registry::SubkeyValue> values;
  ASSERT_EQ(winsim::registry::ReadSubkeyValues(parent, values), ERROR_SUCCESS);
  std::vector<std::wstring> read;
  // Turns each value into one line of text, so that order, names and data are compared together.
  // The string branch relies on the terminator being part of the data.
  for (const auto& v : values) {
    std::wstring data = v.type == REG_DWORD ? std::to_wstring(*reinterpret_cast<const DWORD*>(v.data.data()))
                                            : std::wstring(reinterpret_cast<const wchar_t*>(v.data.data()));
    read.push_back(v.subkey + L"\\" + v.name + L"=" + data);
  }
  // Subkeys come sorted without regard to case, and the values of one subkey in creation order.
  // Neither empty nor Locked adds an entry.
  EXPECT_EQ(read, (std::vector<std::wstring>{L"A\\only=two", L"b\\first=one", L"b\\second=7"}));
  HKEY reader = nullptr;
  // KEY_QUERY_VALUE alone does not allow listing subkeys, so the call must refuse this handle.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", KEY_QUERY_VALUE | k64, &reader), ERROR_SUCCESS);
  EXPECT_EQ(winsim::registry::ReadSubkeyValues(reader, values), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  // HKEY_CLASSES_ROOT is a merged view of two keys, and the call does not accept it.
  EXPECT_EQ(winsim::registry::ReadSubkeyValues(HKEY_CLASSES_ROOT, values), ERROR_INVALID_PARAMETER);

  // A key that may not be deleted leaves every one of them.
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"A", L"empty"}), ERROR_ACCESS_DENIED);
  // A was named first and could have been deleted, but the refusal of empty must keep it.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many\\A", KEY_READ | k64));
  // Names match without regard to case, and one that is not there is no error.
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"a", L"missing", L"B"}), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"empty", L"Locked"}));
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(HKEY_CLASSES_ROOT, {L"x"}), ERROR_INVALID_PARAMETER);
  RegCloseKey(parent);
}

// Values written below many subkeys at once land where the calls key by key would put them, or nowhere.
TEST_F(RegistryTest, SubkeysWrittenAtOnce) {
  constexpr REGSAM k64 = KEY_WOW64_64KEY;
  using winsim::registry::SubkeyValue;
  // The data are the bytes of the wide string with its terminator, as RegSetValueExW would take
  // them.
  const auto text = [](const std::wstring& value) {
    return std::string(reinterpret_cast<const char*>(value.c_str()), (value.size() + 1) * sizeof(wchar_t));
  };
  HKEY parent = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written", KEY_ALL_ACCESS | k64);
  HKEY old = Create(parent, L"Old");
  SetString(old, L"kept", L"as it was");
  RegCloseKey(old);
  const DWORD seven = 7;
  // The entry for old must find the existing key Old and leave its other value alone. The two
  // entries for Fresh\inner share one new key, and the empty name sets its default value.
  ASSERT_EQ(
      winsim::registry::WriteSubkeyValues(parent, {{L"old", L"new", REG_SZ, text(L"one")},
                                                   {L"Fresh\\inner", L"number", REG_DWORD,
                                                    std::string(reinterpret_cast<const char*>(&seven), 4)},
                                                   {L"Fresh\\inner", L"", REG_SZ, text(L"default")}}),
      ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"Fresh", L"Old"}));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written\\Old", L"kept", k64), L"as it was");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written\\Old", L"new", k64), L"one");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written\\Fresh\\inner", L"", k64), L"default");
  // The writes follow the view of the parent's handle, so the 32-bit view has nothing.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Written\\Fresh\\inner", nullptr, KEY_WOW64_32KEY),
            L"<no key>");
  HKEY inner = nullptr;
  ASSERT_EQ(Open(parent, L"Fresh\\inner", KEY_READ, &inner), ERROR_SUCCESS);
  DWORD number = 0, size = sizeof number, type = 0;
  EXPECT_EQ(RegQueryValueExW(inner, L"number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number, seven);
  RegCloseKey(inner);

  // One subkey refused, or one bad name, and nothing is written.
  SetSetting("/failures/registry", R"({"denyWrite": ["HKLM\\SOFTWARE\\Written\\Locked"]})");
  // The permitted entry comes first on purpose: were the entries written one by one, Before would
  // exist when Locked is refused.
  const std::vector<SubkeyValue> refused{{L"Before", L"v", REG_SZ, text(L"x")},
                                         {L"Locked", L"v", REG_SZ, text(L"x")}};
  EXPECT_EQ(winsim::registry::WriteSubkeyValues(parent, refused), ERROR_ACCESS_DENIED);
  // An empty subkey, a key name one character over 255 and a value name one character over 16383.
  // Each comes after a valid entry, which must not be written either.
  const std::vector<std::pair<std::wstring, std::wstring>> badNames{
      {L"", L"v"}, {std::wstring(256, L'k'), L"v"}, {L"Valid", std::wstring(16384, L'v')}};
  for (const auto& [subkey, name] : badNames) {
    EXPECT_EQ(winsim::registry::WriteSubkeyValues(
                  parent, {{L"Before", L"v", REG_SZ, text(L"x")}, {subkey, name, REG_SZ, text(L"x")}}),
              ERROR_INVALID_PARAMETER)
        << subkey.size() << " " << name.size();
  }
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"Fresh", L"Old"}));
  HKEY reader = nullptr;
  // The handle may read and set values but lacks the right to create subkeys, which the call asks
  // for even though Old exists.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written", KEY_READ | KEY_SET_VALUE | k64, &reader),
            ERROR_SUCCESS);
  EXPECT_EQ(winsim::registry::WriteSubkeyValues(reader, {{L"Old", L"v", REG_SZ, text(L"x")}}),
            ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
  EXPECT_EQ(winsim::registry::WriteSubkeyValues(HKEY_CLASSES_ROOT, {{L"x", L"v", REG_SZ, text(L"x")}}),
            ERROR_INVALID_PARAMETER);
  // The parent's handle was opened with full access before this. The write is refused all the
  // same, so the right is checked at the call and not only at the opening.
  SetSetting("/isAdmin", "false");
  EXPECT_EQ(winsim::registry::WriteSubkeyValues(parent, {{L"Old", L"v", REG_SZ, text(L"x")}}),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Written\\Old", L"v", k64), L"<missing>");
  RegCloseKey(parent);
}

// Subkeys deleted at once where nothing is refused go as RegDeleteTreeW of each would: with their trees
// and values, from what the transaction knew of them, and the key they were in is written.
TEST_F(RegistryTest, SubkeysDeletedAtOnceTakeTheirTrees) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  HKEY deep = Create(parent, L"b\\deep");
  SetString(deep, L"below", L"gone");
  HKEY a = Create(parent, L"A");
  SetString(a, L"only", L"gone");
  CreateAndClose(parent, L"kept\\below");
  winsim::registry::Transaction([&] {
    EXPECT_TRUE(Exists(parent, L"b\\deep"));
    EXPECT_TRUE(Exists(parent, L"a"));
    // B and b name the same key; the second finds it already gone, which counts like a missing
    // name.
    EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"a", L"missing", L"B", L"b"}), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(parent, L"b"));
    EXPECT_FALSE(Exists(parent, L"b\\deep"));
    DWORD disposition = 0;
    // The key made after the deletion must be new and empty, not the old one come back.
    HKEY again = Create(parent, L"A", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ValueNames(again), std::vector<std::wstring>{});
    RegCloseKey(again);
  });
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::wstring>{L"A", L"kept"}));
  EXPECT_EQ(SetString(deep, L"below", L"again"), ERROR_KEY_DELETED);
  // A key named A exists again, but this handle belongs to the deleted one.
  EXPECT_EQ(SetString(a, L"only", L"again"), ERROR_KEY_DELETED);
  RegCloseKey(deep);
  RegCloseKey(a);
  // Taken right before the deletion: removing a subkey has to move the parent's write time
  // forward.
  const std::uint64_t written = LastWrite(parent);
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"kept"}), ERROR_SUCCESS);
  EXPECT_GT(LastWrite(parent), written);
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::wstring>{L"A"});
  RegCloseKey(parent);
}

// Subkeys made one after the other go together, and only they: a key made among them that is not named
// stays with its values, and the trees below the named ones go too.
TEST_F(RegistryTest, SubkeysMadeTogetherAreDeletedWithoutTheOnesBetween) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  // Each value holds the name of its key, so a value that ended up under the wrong key would be
  // noticed.
  const std::vector<std::wstring> made{L"k0", L"k1", L"kept", L"k3", L"k4"};
  for (const std::wstring& name : made) {
    HKEY key = Create(parent, name.c_str());
    SetString(key, L"v", name);
    RegCloseKey(key);
  }
  // Below a named key; the open handle must report it deleted once k4 is gone.
  HKEY below = Create(parent, L"k4\\below");
  SetString(below, L"v", L"below");
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"k4", L"K0", L"k3", L"k1", L"k0"}), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::wstring>{L"kept"});
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Run\\kept", L"v", KEY_WOW64_64KEY), L"kept");
  EXPECT_EQ(SetString(below, L"v", L"again"), ERROR_KEY_DELETED);
  RegCloseKey(below);
  RegCloseKey(parent);
}

// A few subkeys named among many go alone, found without regard to case; a name that is not there is
// passed over.
TEST_F(RegistryTest, FewSubkeysDeletedAmongManyLeaveTheRest) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crowd", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  std::vector<std::wstring> made;
  for (int i = 0; i < 8; ++i) {
    made.push_back(L"s" + std::to_wstring(i));
    HKEY key = Create(parent, made.back().c_str());
    SetString(key, L"v", made.back());
    RegCloseKey(key);
  }
  EXPECT_EQ(winsim::registry::DeleteSubkeyTrees(parent, {L"S2", L"missing", L"s5"}), ERROR_SUCCESS);
  // Removes the same two from the expected list. The names s0 to s7 were made in sorted order, so
  // the list compares directly with the enumeration.
  std::erase(made, L"s2");
  std::erase(made, L"s5");
  EXPECT_EQ(SubkeyNames(parent), made);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crowd\\s3", L"v", KEY_WOW64_64KEY), L"s3");
  RegCloseKey(parent);
}

// Two kinds of refusal: first by the rights a handle was opened with, then by the machine's
// settings and the user's role.
TEST_F(RegistryTest, AccessRightsOfHandlesAndMachine) {
  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Rights\\sub");
  HKEY reader = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Rights", KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(SetString(reader, L"x", L"1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, L"x"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  // Making a new key needs the right to create subkeys on the handle, which KEY_READ does not
  // include.
  EXPECT_EQ(RegCreateKeyExW(reader, L"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  // The same function only opens a key that exists, and for that the reading handle is enough.
  EXPECT_EQ(RegCreateKeyExW(reader, L"sub", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(reader);
  HKEY writer = nullptr;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Rights", KEY_WRITE, &writer), ERROR_SUCCESS);
  // KEY_WRITE contains no right to query or enumerate. The check comes before the lookup: x does
  // not exist, yet the answer is a denial.
  EXPECT_EQ(RegQueryValueExW(writer, L"x", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  wchar_t name[260];
  EXPECT_EQ(RegEnumKeyW(writer, 0, name, 260), ERROR_ACCESS_DENIED);
  RegCloseKey(writer);

  // Keys that machine.json refuses, and HKLM for a user without administrator rights.
  CreateAndClose(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked\\inner", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  CreateAndClose(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  // The settings take the root's short and long name alike.
  SetSetting(
      "/failures/registry",
      R"({"denyOpen": ["HKLM\\SOFTWARE\\Locked"], "denyWrite": ["HKEY_LOCAL_MACHINE\\SOFTWARE\\ReadOnly"]})");
  HKEY key = nullptr;
  // A refused key also blocks the keys below it.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Locked\\inner", KEY_READ | KEY_WOW64_64KEY, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", KEY_READ | KEY_WOW64_64KEY));
  // The same key opened for reading just before; only the wish to write is refused, and so is its
  // deletion.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", KEY_WRITE | KEY_WOW64_64KEY, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", KEY_WOW64_64KEY, 0),
            ERROR_ACCESS_DENIED);

  // Without administrator rights HKLM can still be read but not written, while the user's own keys
  // stay writable.
  SetSetting("/isAdmin", "false");
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", KEY_READ | KEY_WOW64_64KEY));
  CreateAndClose(HKEY_CURRENT_USER, L"Software\\Mine");
}

// Where each view stores and finds a key, as on 64-bit Windows 10.
TEST_F(RegistryTest, ViewsOfSixtyFourBitWindows) {
  // The path and view used for writing, and the place where the value must then be found in the
  // 64-bit view.
  struct Case {
    HKEY root;
    const wchar_t* path;
    REGSAM view;
    const wchar_t* storedUnder;  // path below HKLM / HKU\<sid> where the value lands
    HKEY storedRoot;
  };
  // A view of 0 acts like the 32-bit one: keys below HKLM\Software go to WOW6432Node. Some are
  // shared by both views and stay where they are, here SYSTEM, App Paths and most of Classes.
  // CLSID below Classes is split again, with its own Wow6432Node there, also for the user's
  // classes. Other keys below HKEY_CURRENT_USER are not redirected.
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", 0, L"SOFTWARE\\WOW6432Node\\Quorvel 20",
       HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\settings", KEY_WOW64_64KEY,
       L"SOFTWARE\\Quorvel 20\\settings", HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", KEY_WOW64_32KEY, L"SOFTWARE\\WOW6432Node\\Quorvel 20",
       HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20", 0,
       L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel 20",
       HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Svc", 0,
       L"SYSTEM\\CurrentControlSet\\Services\\Svc", HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Quorvel 20", 0, L"SOFTWARE\\Classes\\Quorvel 20",
       HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Installer\\Products\\X", 0,
       L"SOFTWARE\\Classes\\Installer\\Products\\X", HKEY_LOCAL_MACHINE},
      {HKEY_CLASSES_ROOT, L"CLSID\\{1}", 0, L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{1}",
       HKEY_LOCAL_MACHINE},
      {HKEY_CLASSES_ROOT, L"AppID\\{2}", KEY_WOW64_64KEY, L"SOFTWARE\\Classes\\AppID\\{2}",
       HKEY_LOCAL_MACHINE},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\q.exe", 0,
       L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\q.exe", HKEY_LOCAL_MACHINE},
      {HKEY_CURRENT_USER, L"Software\\Quorvel 20", 0, L"Software\\Quorvel 20", HKEY_CURRENT_USER},
      {HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{3}", 0, L"Software\\Classes\\Wow6432Node\\CLSID\\{3}",
       HKEY_CURRENT_USER},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own value name, because several share a key: the first and the third both
    // land in WOW6432Node\Quorvel 20. With one name, the first write could pass for the third.
    const std::wstring value = L"v" + std::to_wstring(n++);
    WriteString(c.root, c.path, value.c_str(), L"x", c.view);
    // Read in the 64-bit view, where no redirection hides the true place of the key.
    EXPECT_EQ(ReadString(c.storedRoot, c.storedUnder, value.c_str(), KEY_WOW64_64KEY), L"x")
        << winsim::ToUtf8(c.path);
    EXPECT_EQ(ReadString(c.root, c.path, value.c_str(), c.view), L"x") << winsim::ToUtf8(c.path);
  }
  // One key in both views holds two different values.
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Both", L"v", L"64", KEY_WOW64_64KEY);
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Both", L"v", L"32", 0);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Both", L"v", KEY_WOW64_64KEY), L"64");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Both", L"v", KEY_WOW64_32KEY), L"32");
  // A handle passes its view on to the keys opened through it.
  HKEY software = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software", KEY_READ | KEY_WOW64_64KEY, &software), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(software, L"Both", L"v", 0), L"64");
  // A view named in the call takes precedence over the one of the handle.
  EXPECT_EQ(ReadString(software, L"Both", L"v", KEY_WOW64_32KEY), L"32");
  RegCloseKey(software);
  // A key opened in the 32-bit view finds its subkeys in the 64-bit view when asked to.
  HKEY both32 = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\Both", KEY_READ | KEY_WOW64_32KEY, &both32), ERROR_SUCCESS);
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Both\\Sub", L"v", L"64", KEY_WOW64_64KEY);
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Both\\Sub", L"v", L"32", KEY_WOW64_32KEY);
  // The handle is on the 32-bit copy of Both, yet the flag leads to the subkey of the 64-bit one.
  EXPECT_EQ(ReadString(both32, L"Sub", L"v", KEY_WOW64_64KEY), L"64");
  EXPECT_EQ(ReadString(both32, L"Sub", L"v", 0), L"32");
  RegCloseKey(both32);
  // HKLM\Software opened in the 32-bit view lists the WOW6432Node keys.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software", KEY_READ, &software), ERROR_SUCCESS);
  // Microsoft comes from the Uninstall case above. The shared Classes key was written too but is
  // not listed, as it lies outside WOW6432Node.
  EXPECT_EQ(SubkeyNames(software), (std::vector<std::wstring>{L"Both", L"Microsoft", L"Quorvel 20"}));
  RegCloseKey(software);
}

TEST_F(RegistryTest, ThirtyTwoBitMachineHasOneView) {
  // The value is JSON, so the string carries its own quotes.
  SetSetting("/architecture", "\"x86\"");
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"v", L"x", 0);
  // Written without a flag and read with the 64-bit one: both lead to the same key, and no
  // WOW6432Node appears.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"v", KEY_WOW64_64KEY), L"x");
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Quorvel 20"));
}

// HKEY_CLASSES_ROOT shows the user's classes laid over the machine's. The extension exists in
// both, each document class in one of them only.
TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf", L"", L"Machine.Doc", 0);
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf", L"Content Type", L"application/pdf", 0);
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Machine.Doc\\shell\\open", L"", L"Open", 0);
  WriteString(HKEY_CURRENT_USER, L"Software\\Classes\\.pdf", L"", L"User.Doc", 0);
  WriteString(HKEY_CURRENT_USER, L"Software\\Classes\\User.Doc", L"", L"Mine", 0);

  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".pdf", L"", 0), L"User.Doc");
  // The user's copy of the key has no such value, so the machine's shows through.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".pdf", L"Content Type", 0), L"application/pdf");
  HKEY pdf = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L".pdf", KEY_ALL_ACCESS, &pdf), ERROR_SUCCESS);
  // The default value exists in both copies but is listed once.
  EXPECT_EQ(ValueNames(pdf), (std::vector<std::wstring>{L"", L"Content Type"}));
  // A value written through HKCR lands in the user's copy, which exists.
  EXPECT_EQ(SetString(pdf, L"Added", L"1"), ERROR_SUCCESS);
  RegCloseKey(pdf);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\.pdf", L"Added", 0), L"1");

  // A new key goes to the machine's classes.
  WriteString(HKEY_CLASSES_ROOT, L"Quorvel 20\\shell\\open", L"", L"cmd", 0);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Quorvel 20\\shell\\open", L"", 0), L"cmd");

  HKEY root = nullptr;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, nullptr, KEY_READ, &root), ERROR_SUCCESS);
  const auto names = SubkeyNames(root);
  RegCloseKey(root);
  // Present on both sides, the name may appear only once in the merged list.
  EXPECT_EQ(std::count(names.begin(), names.end(), L".pdf"), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), L"Machine.Doc"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), L"User.Doc"), names.end());

  // Deleting through the merged root must reach the machine's key, the only place where this one
  // exists.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Quorvel 20"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Quorvel 20"));
}

TEST_F(RegistryTest, TransactionCommitsAllOrNothing) {
  // The exception leaves the transaction unchanged and undoes the write, so the key, too, is gone.
  EXPECT_THROW(winsim::registry::Transaction([&] {
                 WriteString(HKEY_CURRENT_USER, L"Software\\Tx", L"a", L"1", 0);
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tx"));
  winsim::registry::Transaction([&] {
    WriteString(HKEY_CURRENT_USER, L"Software\\Tx", L"a", L"1", 0);
    WriteString(HKEY_CURRENT_USER, L"Software\\Tx", L"b", L"2", 0);
  });
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Tx", L"b", 0), L"2");

  // Inside one transaction, every step sees the keys that the steps before it left.
  winsim::registry::Transaction([&] {
    WriteString(HKEY_CURRENT_USER, L"Software\\Tx2\\a", L"v", L"1", 0);
    // The delete must see the keys written just before it, and the lookups after it must not find
    // them, in whatever spelling.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tx2"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tx2\\a"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\TX2"));
    WriteString(HKEY_CURRENT_USER, L"Software\\TX2\\A", L"v", L"2", 0);
    // The key made again in other letters is found under the first spelling, and its new value 2
    // is what remains after the commit.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Tx2\\a"));
  });
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Tx2\\a", L"v", 0), L"2");

  // A key's write time moves with a change inside a transaction and is the one kept when it commits.
  HKEY timed = Create(HKEY_CURRENT_USER, L"Software\\Timed");
  const std::uint64_t before = LastWrite(timed);
  std::uint64_t inside = 0;
  winsim::registry::Transaction([&] {
    EXPECT_EQ(SetString(timed, L"v", L"1"), ERROR_SUCCESS);
    inside = LastWrite(timed);
    EXPECT_GT(inside, before);
  });
  // The commit must not stamp the key with a later time than the one read inside.
  EXPECT_EQ(LastWrite(timed), inside);
  RegCloseKey(timed);
}

// What a checkpoint leaves in the registry file itself: the file alone, copied without its log to a machine
// of its own, answers with what was committed before the checkpoint, and a copy taken before it does not.
// Inside a transaction nothing is copied. Both copies are read once taken: reading one closes this
// machine's connection, which copies the log too.
TEST_F(RegistryTest, ACheckpointCopiesTheLogIntoTheRegistryFile) {
  // Sets up a machine in the directory and replaces its registry file with this machine's. The log
  // is left out on purpose, so the copy knows only what the file itself holds.
  const auto copyFileAlone = [&](const winsim::testing::TempDir& copy) {
    winsim::Machine::Init(copy.path());
    std::filesystem::copy_file(machine().RegistryFile(), copy.path() / "registry.db",
                               std::filesystem::copy_options::overwrite_existing);
  };
  // Switches the process to the copied machine for one read, then back to the test's own, on which
  // the rest of the test depends.
  const auto readFrom = [&](const winsim::testing::TempDir& copy) {
    winsim::Machine::Use(copy.path());
    const std::wstring text = ReadString(HKEY_LOCAL_MACHINE, L"Software\\Logged", L"v", KEY_WOW64_64KEY);
    winsim::Machine::Use(root());
    return text;
  };
  WriteString(HKEY_LOCAL_MACHINE, L"Software\\Logged", L"v", L"1", KEY_WOW64_64KEY);
  // Starts as true, so the false below must come from the call inside the transaction.
  bool inside = true;
  winsim::registry::Transaction([&] { inside = winsim::registry::Checkpoint(); });
  EXPECT_FALSE(inside);
  winsim::testing::TempDir before, after;
  // Taken while the value stands only in the log; the second copy follows the checkpoint.
  copyFileAlone(before);
  EXPECT_TRUE(winsim::registry::Checkpoint());
  copyFileAlone(after);
  EXPECT_EQ(readFrom(before), L"<no key>");
  EXPECT_EQ(readFrom(after), L"1");
  // The checkpoint must not disturb the machine it ran on.
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Logged", L"v", KEY_WOW64_64KEY), L"1");
}

// Threads of this process and a forked process write one machine at once; nothing is lost.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 150;
  auto writer = [this](const std::wstring& prefix) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Race");
    for (int i = 0; i < kPerWriter; ++i) {
      const std::wstring name = prefix + std::to_wstring(i);
      // A value and a subkey of the same name do not clash, since a key keeps them apart.
      ASSERT_EQ(SetString(key, name.c_str(), name), ERROR_SUCCESS);
      CreateAndClose(key, name.c_str());
    }
    RegCloseKey(key);
  };
  // The fork comes before the threads start: a child gets only the thread that forked, and a lock
  // held by another would stay locked in it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's failures are not seen by the parent's test, so they travel in the exit code.
    // Leaving by _exit skips the fixture's teardown, which belongs to the parent.
    writer(L"p");
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::thread t1(writer, L"t1-"), t2(writer, L"t2-");
  t1.join();
  t2.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  HKEY key = Create(HKEY_LOCAL_MACHINE, L"Software\\Race", KEY_READ);
  // 150 from each of three writers make 450 values, and as many subkeys.
  EXPECT_EQ(ValueNames(key).size(), 3u * kPerWriter);
  EXPECT_EQ(SubkeyNames(key).size(), 3u * kPerWriter);
  RegCloseKey(key);
}

}  // namespace

// `winsim reg`: the registry console tool of 64-bit Windows (query, add,
// delete, export, import) on the machine's registry.
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "commands.h"
#include "file_argument.h"

namespace winsim::tool {

namespace {

constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kCanceled = "The operation was canceled by the user.";

// Thrown by the parser and by the operations for wrong arguments; RegCommand catches it and prints
// the usage. It derives from std::runtime_error, so a throw inside a try that catches that type
// would be reported as a registry error instead.
class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegOptions {
  // The key, the file, or for export the key and then the file. The operations check the count
  // themselves.
  std::vector<std::wstring> positional;
  // Unset means that no value was named, which differs from the empty name of the default value:
  // delete then goes for the key, and add may write no value.
  std::optional<std::wstring> valueName;  // /v NAME, or "" for /ve
  bool allValues = false;                 // /va
  bool recursive = false;                 // /s (query)
  std::optional<std::wstring> type;       // /t
  std::optional<std::wstring> data;       // /d
  std::optional<std::wstring> separator;  // /s SEP (add)
  bool force = false;                     // /f, /y
  // Combined with the access mask at each open of a root's subkey, and handed on to the export and
  // import of files.
  REGSAM view = KEY_WOW64_64KEY;
};

// Takes the name without its prefix, so "/v", "-v" and "/V" match the same switch.
bool IsSwitch(const std::wstring& arg, const wchar_t* name) {
  return arg.size() > 1 && (arg[0] == L'/' || arg[0] == L'-') && EqualsNoCase(arg.substr(1), name);
}

// The operation decides what a switch means: /s takes a separator for add and asks for recursion
// for query. A "/" switch that does not belong to the operation ends as an unknown one.
RegOptions ParseArgs(const std::string& operation, const Args& args) {
  RegOptions o;
  const bool add = operation == "add";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring arg = FromUtf8(args[i]);
    // Advances the loop's own index, so the word taken is not parsed again. It is taken whatever
    // it looks like: in "/d /f" the data is "/f".
    auto next = [&]() -> std::wstring {
      if (i + 1 >= args.size()) throw SyntaxError("a value is missing after " + args[i]);
      return FromUtf8(args[++i]);
    };
    if (IsSwitch(arg, L"v")) {
      // Also rejects a second /v, since either switch fills the same field.
      if (o.valueName) throw SyntaxError("/v and /ve exclude each other");
      o.valueName = next();
    } else if (IsSwitch(arg, L"ve")) {
      if (o.valueName) throw SyntaxError("/v and /ve exclude each other");
      o.valueName = L"";
    } else if (IsSwitch(arg, L"va") && operation == "delete") {
      o.allValues = true;
    } else if (IsSwitch(arg, L"s") && add) {
      o.separator = next();
      // The splitting loop in AddData moves on by the separator's length; an empty one would keep
      // it at the same position for good.
      if (o.separator->empty()) throw SyntaxError("/s needs a separator");
    } else if (IsSwitch(arg, L"s") && operation == "query") {
      o.recursive = true;
    } else if (IsSwitch(arg, L"t") && add) {
      o.type = next();
    } else if (IsSwitch(arg, L"d") && add) {
      o.data = next();
    } else if ((IsSwitch(arg, L"f") && (add || operation == "delete")) ||
               (IsSwitch(arg, L"y") && operation == "export")) {
      o.force = true;
    } else if (IsSwitch(arg, L"reg:32")) {
      o.view = KEY_WOW64_32KEY;
    } else if (IsSwitch(arg, L"reg:64")) {
      o.view = KEY_WOW64_64KEY;
    } else if (arg.size() > 1 && arg[0] == L'/' && arg.find_first_of(L"/\\", 1) == std::wstring::npos) {
      // A second slash or a backslash marks a path instead of a switch: "/tmp/a.reg" goes on as a
      // positional argument, "/foo" is refused here.
      throw SyntaxError("unknown switch " + args[i]);
    } else {
      // An unmatched word with a leading "-" lands here too, and is then counted by the
      // operation's check of its arguments.
      o.positional.push_back(arg);
    }
  }
  if (o.allValues && o.valueName) throw SyntaxError("/va excludes /v and /ve");
  return o;
}

// Splits the text into a root and a subkey, and turns a refusal into a syntax error so that the
// operations need no check of their own.
regfile::RootedPath KeyArgument(const std::wstring& text) {
  regfile::RootedPath path;
  if (!regfile::ParseRootedPath(text, path)) throw SyntaxError("invalid key name " + ToUtf8(text));
  return path;
}

// Builds the name from the parsed root name, not from the user's spelling. A root alone gets no
// trailing backslash.
std::wstring FullName(const regfile::RootedPath& path) {
  return path.subKey.empty() ? path.rootName : path.rootName + L"\\" + path.subKey;
}

// End of input counts as no, so a script without input cancels unless it forces the operation.
// Besides "y" and "yes" in either case, no answer is a yes.
bool Confirm(const std::string& question) {
  // The question ends without a newline, so it is flushed to be visible before the read blocks.
  std::cout << question << " " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  const std::wstring reply = FromUtf8(answer);
  return EqualsNoCase(reply, L"y") || EqualsNoCase(reply, L"yes");
}

// Answers 1 for whatever code it gets, so that callers can report and leave in one statement.
int Fail(LSTATUS code) {
  if (code == ERROR_FILE_NOT_FOUND) {
    std::cerr << kNotFound << "\n";
  } else if (code == ERROR_ACCESS_DENIED) {
    std::cerr << "ERROR: Access is denied.\n";
  } else {
    std::cerr << "ERROR: The registry answered error " << code << ".\n";
  }
  return 1;
}

// Closes its handle at the end of the scope, which covers the early returns of the operations and
// the exceptions from reading values.
class Key {
 public:
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // Meant for one open per object: a second open through this pointer would overwrite the first
  // handle without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// ---- query ----

const char* TypeName(DWORD type) {
  // TypeFromName compares /t with these same spellings, so a change here changes the accepted
  // input as well as the output.
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

// Data whose size does not fit its number type, such as a REG_DWORD of 3 bytes, falls through to
// the hexadecimal dump instead of being misread.
std::wstring DataText(DWORD type, const std::vector<BYTE>& data) {
  // Copies the bytes instead of casting the pointer, as a byte buffer promises no alignment for
  // wide characters. Bytes that do not fill a last character are dropped by the division.
  const auto wide = [&] {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
  };
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK) {
    const std::wstring text = wide();
    // Stored text may lack a terminator or have characters after it. Without one, find answers
    // npos and the whole text is kept.
    return text.substr(0, text.find(L'\0'));
  }
  if (type == REG_MULTI_SZ) {
    // Removes the terminators of the last string and of the list, so that just the separators
    // between strings are printed: a, NUL, b, NUL, NUL becomes a\0b.
    std::wstring text = wide();
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    std::wstring out;
    for (wchar_t c : text) out += c ? std::wstring(1, c) : std::wstring(L"\\0");
    return out;
  }
  if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
    unsigned long long value = 0;
    // The bytes are stored lowest first, so the loop goes from the last to the first: 2A 01 00 00
    // gives 0x12a.
    for (size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
    wchar_t buffer[24];
    // The longest result is "0x" with 16 digits and the terminator, 19 characters, which fits the
    // buffer.
    std::swprintf(buffer, 24, L"0x%llx", value);
    return buffer;
  }
  std::wstring out;
  for (BYTE b : data) {
    wchar_t buffer[4];
    std::swprintf(buffer, 4, L"%02X", b);
    out += buffer;
  }
  return out;
}

struct Value {
  std::wstring name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Each value's buffer is sized to that value: a key of many small values and
// one large one holds the large one once.
std::vector<Value> ReadValues(HKEY key) {
  std::vector<Value> values;
  DWORD count = 0, maxName = 0;
  if (LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                    &maxName, nullptr, nullptr, nullptr))
    throw std::system_error(static_cast<int>(rc), std::generic_category());
  // The reported longest name does not count the terminator, hence the extra character.
  std::vector<wchar_t> name(maxName + 1);
  for (DWORD i = 0; i < count; ++i) {
    Value v;
    DWORD chars = static_cast<DWORD>(name.size()), size = 0;
    // Without a data buffer this call yields the size of the data, which the loop below then
    // allocates.
    LSTATUS rc = RegEnumValueW(key, i, name.data(), &chars, nullptr, &v.type, nullptr, &size);
    // A value changed between the two reads is read again at its new size.
    while (rc == ERROR_SUCCESS) {
      v.data.resize(size);
      // The call before replaced the capacity with the length of the name, so it is set again for
      // each read.
      chars = static_cast<DWORD>(name.size());
      rc = RegEnumValueW(key, i, name.data(), &chars, nullptr, &v.type, v.data.data(), &size);
      // On ERROR_MORE_DATA the call has left the size now needed in `size`, and the next round
      // allocates that much.
      if (rc != ERROR_MORE_DATA) break;
      rc = ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS) break;
    v.name.assign(name.data(), chars);
    // The value may have shrunk between the reads; this cuts the buffer to the bytes really
    // delivered.
    v.data.resize(size);
    values.push_back(std::move(v));
  }
  return values;
}

// Gathers the names before the caller opens or prints a subkey. Any nonzero code ends the list,
// the regular end of the enumeration included.
std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  // Far more than the 255 characters that Windows allows in a key name, so the buffer never has to
  // grow.
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; ++i) {
    // In: the capacity; out: the length of the name. It therefore has to be set again in each
    // round.
    DWORD chars = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr)) break;
    names.emplace_back(name.data(), chars);
  }
  return names;
}

void PrintValue(const Value& v) {
  std::cout << "    " << (v.name.empty() ? std::string("(Default)") : ToUtf8(v.name)) << "    "
            << TypeName(v.type) << "    " << ToUtf8(DataText(v.type, v.data)) << "\n";
}

// Prints a key before its subkeys and goes down depth first. A subkey that cannot be opened is
// left out with its branch, and the walk goes on.
void QueryTree(HKEY key, const std::wstring& path) {
  std::cout << ToUtf8(path) << "\n";
  const auto values = ReadValues(key);
  for (const auto& v : values) PrintValue(v);
  if (!values.empty()) std::cout << "\n";
  for (const auto& name : SubkeyNames(key)) {
    // Closed at the end of each round, but held during the descent, so the open handles grow with
    // the depth of the tree and not with its number of keys.
    Key sub;
    if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, sub.out()) == ERROR_SUCCESS)
      QueryTree(sub.get(), path + L"\\" + name);
  }
}

int Query(const RegOptions& o) {
  if (o.positional.size() != 1) throw SyntaxError("query takes one key");
  const auto path = KeyArgument(o.positional[0]);
  Key key;
  // Any LSTATUS other than 0 is a failure, so the condition is true just when the open failed.
  if (LSTATUS rc = RegOpenKeyExW(path.root, path.subKey.c_str(), 0, KEY_READ | o.view, key.out()))
    return Fail(rc);
  std::cout << "\n";
  if (o.valueName) {
    // Searches the list instead of asking for the one value, so the name is printed as it is
    // stored and not as typed. For /ve the empty name matches the default value.
    for (const auto& v : ReadValues(key.get())) {
      if (EqualsNoCase(v.name, *o.valueName)) {
        std::cout << ToUtf8(FullName(path)) << "\n";
        PrintValue(v);
        std::cout << "\n";
        return 0;
      }
    }
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  if (o.recursive) {
    QueryTree(key.get(), FullName(path));
    return 0;
  }
  std::cout << ToUtf8(FullName(path)) << "\n";
  const auto values = ReadValues(key.get());
  for (const auto& v : values) PrintValue(v);
  if (!values.empty()) std::cout << "\n";
  // Subkeys are listed by their full names and not opened, so those without read access are shown
  // too.
  for (const auto& name : SubkeyNames(key.get())) std::cout << ToUtf8(FullName(path) + L"\\" + name) << "\n";
  return 0;
}

// ---- add ----

std::vector<BYTE> WideBytes(const std::wstring& text) {
  // The extra character is the terminator that c_str() supplies. For REG_MULTI_SZ it becomes the
  // second NUL, which ends the list.
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

// Accepts decimal digits, or hexadecimal ones after 0x, up to and including `max`. Signs, spaces
// and other characters give no value.
std::optional<unsigned long long> ParseNumber(const std::wstring& text, unsigned long long max) {
  if (text.empty()) return std::nullopt;
  // A bare "0x" is too short to count as hexadecimal and then fails as a decimal number at its x.
  const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  const std::wstring digits = hex ? text.substr(2) : text;
  // The largest 64-bit number, 18446744073709551615, has 20 digits. Leading zeros count towards
  // the limit.
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  unsigned long long value = 0;
  for (wchar_t c : digits) {
    unsigned digit;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (hex && std::iswxdigit(static_cast<wint_t>(c))) {
      // Digits 0 to 9 were handled above, so a letter remains: b gives 1 + 10 = 11.
      digit = static_cast<unsigned>(std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
    } else {
      return std::nullopt;
    }
    const unsigned base = hex ? 16 : 10;
    // Tests before multiplying, because the product could wrap around. With max 4294967295 and
    // value 429496729, digit 5 passes, while digit 6 lowers the quotient to 429496728 and is
    // refused.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// Turns the text of /d into the bytes to store. The separator matters for REG_MULTI_SZ alone and
// must not be empty there.
std::vector<BYTE> AddData(DWORD type, const std::wstring& data, const std::wstring& separator) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return WideBytes(data);
    case REG_MULTI_SZ: {
      std::wstring joined;
      size_t pos = 0;
      // With the separator \0, the text a\0b gives a, NUL, b, NUL, and WideBytes adds the closing
      // NUL. After the last piece `pos` lies beyond the end, which stops the loop; empty data
      // skips it.
      while (!data.empty() && pos <= data.size()) {
        size_t next = data.find(separator, pos);
        if (next == std::wstring::npos) next = data.size();
        joined += data.substr(pos, next - pos);
        joined += L'\0';
        pos = next + separator.size();
      }
      return WideBytes(joined);
    }
    case REG_DWORD:
    case REG_QWORD: {
      // Missing or empty data counts as 0. The limit depends on the type, so 4294967296 is refused
      // for REG_DWORD and accepted for REG_QWORD.
      const auto value = ParseNumber(data.empty() ? L"0" : data, type == REG_DWORD ? 0xFFFFFFFFULL : ~0ULL);
      if (!value) throw SyntaxError("invalid number " + ToUtf8(data));
      std::vector<BYTE> bytes(type == REG_DWORD ? 4 : 8);
      // Writes the lowest byte first, the order DataText reads: 0x12a becomes 2A 01 00 00.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(*value >> (8 * i));
      return bytes;
    }
    default: {
      // Handles REG_BINARY and REG_NONE. With the length and the digits checked here, std::stoi
      // below always gets two valid digits; empty data gives an empty value.
      if (data.size() % 2 || data.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
        throw SyntaxError("binary data must be pairs of hexadecimal digits");
      std::vector<BYTE> bytes;
      for (size_t i = 0; i < data.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(ToUtf8(data.substr(i, 2)), nullptr, 16)));
      return bytes;
    }
  }
}

DWORD TypeFromName(const std::wstring& name) {
  // These are the types /t accepts, in any case. REG_LINK and REG_DWORD_BIG_ENDIAN can be shown by
  // query but not added.
  for (DWORD type : {REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE})
    if (EqualsNoCase(name, FromUtf8(TypeName(type)))) return type;
  throw SyntaxError("unknown type " + ToUtf8(name));
}

int Add(const RegOptions& o) {
  if (o.positional.size() != 1) throw SyntaxError("add takes one key");
  const auto path = KeyArgument(o.positional[0]);
  const DWORD type = o.type ? TypeFromName(*o.type) : REG_SZ;
  // Converted before the key is opened or created, so that a wrong type or number leaves the
  // registry untouched.
  const std::vector<BYTE> data = AddData(type, o.data.value_or(L""), o.separator.value_or(L"\\0"));
  Key key;
  // Opens the key if it exists and creates it otherwise, so adding an existing key succeeds.
  if (LSTATUS rc = RegCreateKeyExW(path.root, path.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS | o.view, nullptr, key.out(), nullptr))
    return Fail(rc);
  // A key alone is just created. /t or /d without a name writes the default value.
  if (o.valueName || o.type || o.data) {
    const std::wstring name = o.valueName.value_or(L"");
    // The order matters: /f skips the lookup, and the question is asked only when the value
    // exists.
    if (!o.force &&
        RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        !Confirm("Value " + (name.empty() ? std::string("(Default)") : ToUtf8(name)) +
                 " exists, overwrite(Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    if (LSTATUS rc =
            RegSetValueExW(key.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())))
      return Fail(rc);
  }
  std::cout << kDone << "\n";
  return 0;
}

// ---- delete ----

// Runs registry calls in one transaction that is undone when one of them fails.
template <class F>
LSTATUS AllOrNothing(F&& calls) {
  // Carries the error code out of the transaction: leaving it by an exception is what undoes the
  // calls, and a returned code would not. Other exceptions pass through to the caller.
  struct Failed {
    LSTATUS code;
  };
  try {
    registry::Transaction([&] {
      if (LSTATUS rc = calls()) throw Failed{rc};
    });
  } catch (const Failed& failed) {
    return failed.code;
  }
  return ERROR_SUCCESS;
}

int Delete(const RegOptions& o) {
  if (o.positional.size() != 1) throw SyntaxError("delete takes one key");
  const auto path = KeyArgument(o.positional[0]);
  Key key;
  if (LSTATUS rc = RegOpenKeyExW(path.root, path.subKey.c_str(), 0, KEY_ALL_ACCESS | o.view, key.out()))
    return Fail(rc);
  if (o.valueName) {
    const std::wstring shown = o.valueName->empty() ? L"(Default)" : *o.valueName;
    // Looked up before the question, so nobody is asked to confirm the deletion of a value that is
    // not there.
    if (RegQueryValueExW(key.get(), o.valueName->c_str(), nullptr, nullptr, nullptr, nullptr))
      return Fail(ERROR_FILE_NOT_FOUND);
    if (!o.force && !Confirm("Delete the registry value " + ToUtf8(shown) + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    if (LSTATUS rc = RegDeleteValueW(key.get(), o.valueName->c_str())) return Fail(rc);
  } else if (o.allValues) {
    if (!o.force &&
        !Confirm("Delete all values under the registry key " + ToUtf8(FullName(path)) + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    const LSTATUS rc = AllOrNothing([&]() -> LSTATUS {
      // ReadValues returns a finished list, which the deletions need: removing values during an
      // enumeration by index would shift the ones that follow.
      for (const auto& v : ReadValues(key.get()))
        if (LSTATUS failed = RegDeleteValueW(key.get(), v.name.c_str())) return failed;
      return ERROR_SUCCESS;
    });
    if (rc) return Fail(rc);
  } else {
    // A root key cannot be deleted; this is answered before the question is asked.
    if (path.subKey.empty()) return Fail(ERROR_ACCESS_DENIED);
    if (!o.force &&
        !Confirm("Permanently delete the registry key " + ToUtf8(FullName(path)) + " (Yes/No)?")) {
      std::cout << kCanceled << "\n";
      return 1;
    }
    const LSTATUS rc = AllOrNothing([&]() -> LSTATUS {
      // With a null subkey the call removes what is in the key but not the key itself, so the next
      // call deletes that by its path in the same view. If it fails, the contents come back too.
      if (LSTATUS failed = RegDeleteTreeW(key.get(), nullptr)) return failed;
      return RegDeleteKeyExW(path.root, path.subKey.c_str(), o.view, 0);
    });
    if (rc) return Fail(rc);
  }
  std::cout << kDone << "\n";
  return 0;
}

// ---- export / import ----

int Export(const RegOptions& o) {
  if (o.positional.size() != 2) throw SyntaxError("export takes a key and a file");
  const auto file = FileArgument(ToUtf8(o.positional[1]));
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // absent and brings no question.
  if (!o.force && std::filesystem::exists(file, ec) &&
      !Confirm("File " + ToUtf8(o.positional[1]) + " already exists. Overwrite (Yes/No)?")) {
    std::cout << kCanceled << "\n";
    return 1;
  }
  // Stays outside the try below, whose handler would catch a SyntaxError as a std::runtime_error
  // and leave out the usage.
  const auto path = KeyArgument(o.positional[0]);
  std::string bytes;
  try {
    // The whole export is built in memory first, so a failing registry read leaves an existing
    // file as it was.
    bytes = regfile::Export(FullName(path), o.view);
  } catch (const std::runtime_error& e) {
    std::cerr << "ERROR: " << e.what() << "\n";
    return 1;
  }
  hostfile::WriteAtomic(file, bytes);
  std::cout << kDone << "\n";
  return 0;
}

// The largest file `reg import` reads.
constexpr std::uint64_t kMaxImportBytes = hostfile::kDefaultReadLimit;

// Whether `file` is a plain file, not a link, of more than `limit` bytes.
bool IsLargerPlainFile(const std::filesystem::path& file, std::uint64_t limit) {
  std::error_code error;
  // symlink_status does not follow a link, so a link is not regular here, whatever it points to. A
  // failed lookup is not regular either.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return false;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return !error && size > limit;
}

int Import(const RegOptions& o) {
  if (o.positional.size() != 1) throw SyntaxError("import takes one file");
  const auto file = FileArgument(ToUtf8(o.positional[0]));
  const auto bytes = hostfile::Read(file, kMaxImportBytes);
  if (!bytes) {
    // The read gives no reason for its refusal, so the size is looked up afterwards, just to
    // choose the message.
    if (IsLargerPlainFile(file, kMaxImportBytes))
      std::cerr << "ERROR: " << ToUtf8(o.positional[0]) << " is too large: a file to import holds at most "
                << (kMaxImportBytes >> 20) << " MiB.\n";
    else
      std::cerr << "ERROR: Error opening the file. There may be a disk or file system error.\n";
    return 1;
  }
  try {
    // A syntax error in the file and a failure of the registry arrive as different exceptions, and
    // the message for the first names the file.
    regfile::Import(*bytes, o.view);
  } catch (const regfile::RegFileError& e) {
    std::cerr << "ERROR: " << ToUtf8(o.positional[0]) << ", " << e.what() << "\n";
    return 1;
  } catch (const std::runtime_error& e) {
    std::cerr << "ERROR: Error accessing the registry: " << e.what() << "\n";
    return 1;
  }
  std::cout << kDone << "\n";
  return 0;
}

const char* RegUsage() {
  return "usage: winsim reg query KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]\n"
         "       winsim reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f] [/reg:32 | "
         "/reg:64]\n"
         "       winsim reg delete KEY [/v NAME | /ve | /va] [/f] [/reg:32 | /reg:64]\n"
         "       winsim reg export KEY FILE [/y] [/reg:32 | /reg:64]\n"
         "       winsim reg import FILE [/reg:32 | /reg:64]\n";
}

}  // namespace

// Parses the arguments after the operation, then runs the matching function, whose result is the
// exit status. Wrong syntax at any stage surfaces here as a SyntaxError and gives 1 with the
// usage.
int RegCommand(const Args& args) {
  // "reg /?" and "reg OPERATION /?" print the usage, as reg.exe does.
  if ((!args.empty() && AsksForHelp(args[0])) || (args.size() == 2 && AsksForHelp(args[1]))) {
    std::cout << RegUsage();
    return 0;
  }
  if (args.empty()) {
    std::cerr << RegUsage();
    return 1;
  }
  // Lowered once here, because ParseArgs and the comparisons below test for the exact lower-case
  // names.
  const std::string operation = ToUtf8(ToLower(FromUtf8(args[0])));
  try {
    const RegOptions options = ParseArgs(operation, Args(args.begin() + 1, args.end()));
    if (operation == "query") return Query(options);
    if (operation == "add") return Add(options);
    if (operation == "delete") return Delete(options);
    if (operation == "export") return Export(options);
    if (operation == "import") return Import(options);
    throw SyntaxError("unknown operation " + args[0]);
  } catch (const SyntaxError& e) {
    std::cerr << "ERROR: Invalid syntax (" << e.what() << ").\n" << RegUsage();
    return 1;
  }
}

}  // namespace winsim::tool

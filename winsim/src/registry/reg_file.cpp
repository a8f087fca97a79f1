/*
 * Turns registry editor text into registry changes and registry keys into such text. Import
 * decodes the bytes to lines, parses them all into a list of Ops and applies that list inside
 * registry::Transaction, so a fault in the text is thrown before a key is touched. Order carries
 * meaning throughout: a value belongs to the key named last before it, both in the parser and in
 * Apply, which keeps that key open. Export walks a key recursively and picks for each value a form
 * that the parser turns back into the same type and bytes. Text faults found by the parser surface
 * as RegFileError with a line number, failed registry calls as std::runtime_error with the error
 * code.
 */
#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <winsim/errors.h>
#include <winsim/reg_file.h>
#include <winsim/text.h>

#include <cwctype>
#include <optional>
#include <vector>

#include "store.h"
#include "stored_values.h"

namespace winsim::regfile {

namespace {

using registry::StoredValue;

// Export writes this header, and the parser compares it exactly, case included, after trimming
// blanks.
constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kHeader4 = L"REGEDIT4";
// The ANSI code page of the Western European Windows systems that write REGEDIT4 files.
constexpr const char* kAnsiCodePage = "windows-1252";
// The editor ends a hex line once it holds this many characters.
constexpr size_t kHexLineLimit = 77;

// Both names are accepted on input, without regard to case; only the full name is handed on as
// rootName and so reaches exported text.
struct RootEntry {
  const wchar_t* fullName;
  const wchar_t* shortName;
  HKEY key;
};

const std::vector<RootEntry>& Roots() {
  static const std::vector<RootEntry> roots{
      {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
      {L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
      {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
      {L"HKEY_USERS", L"HKU", HKEY_USERS},
  };
  return roots;
}

// Returns the exception instead of throwing it, so that the throw stays visible at the call site.
std::runtime_error Refused(const std::wstring& what, LSTATUS code) {
  return std::runtime_error(ToUtf8(what) + " (error " + std::to_string(code) + ")");
}

// ---- writing ----

std::wstring Escape(std::wstring_view text) {
  // Parser::Quoted undoes this: a\b goes out as a\\b, and a quote gets a backslash before it.
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out;
}

// A REG_SZ that the editor writes as a quoted string: one terminating NUL, no
// other NUL, no line break, valid UTF-16.
std::optional<std::wstring> QuotableString(const std::string& data) {
  // The size test comes first because the last two bytes are read next. An odd size or a missing
  // terminator sends the value to the hex form, which keeps its bytes.
  if (data.size() < 2 || data.size() % 2 || data[data.size() - 1] || data[data.size() - 2])
    return std::nullopt;
  const std::string body = data.substr(0, data.size() - 2);
  std::wstring text = FromUtf16Le(body);
  // Text that does not convert back to the same bytes would be changed by an import, so it is not
  // quoted.
  if (ToUtf16Le(text) != body) return std::nullopt;
  // The parser works line by line, so a raw line break inside the quotes would split the value in
  // two.
  for (wchar_t c : text)
    if (c == L'\0' || c == L'\r' || c == L'\n') return std::nullopt;
  return text;
}

std::wstring HexByte(unsigned char b) {
  static const wchar_t* digits = L"0123456789abcdef";
  return {digits[b >> 4], digits[b & 15]};
}

// The readable forms are used only where they reproduce the data exactly; everything else falls
// through to hex with the type number.
std::wstring ValueLine(const StoredValue& value) {
  std::wstring line = value.name.empty() ? L"@=" : L"\"" + Escape(value.name) + L"\"=";
  if (value.type == REG_SZ) {
    if (auto text = QuotableString(value.data)) return line + L"\"" + Escape(*text) + L"\"\r\n";
  }
  // A REG_DWORD of another size has no dword: form and ends up as hex(4): with its bytes as they
  // are.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    wchar_t buffer[16];
    const auto* b = reinterpret_cast<const unsigned char*>(value.data.data());
    // The stored bytes are little-endian: 10 00 00 00 gives dword:00000010. The cast on the top
    // byte keeps a set high bit from being shifted into the sign of an int.
    std::swprintf(buffer, 16, L"dword:%08x",
                  b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24));
    return line + buffer + L"\r\n";
  }
  if (value.type == REG_BINARY) {
    line += L"hex:";
  } else {
    wchar_t buffer[24];
    // The type number is hexadecimal, as HexValue reads it: REG_MULTI_SZ gives hex(7): and type 11
    // gives hex(b):.
    std::swprintf(buffer, 24, L"hex(%x):", value.type);
    line += buffer;
  }
  // Counts the columns of the current line, name included. With the 8 characters of "a"=hex: the
  // line is broken after 23 bytes, as 8 + 23 * 3 = 77; a continued line starts at 2 for its indent
  // and takes 25.
  size_t length = line.size();
  for (size_t i = 0; i < value.data.size(); ++i) {
    line += HexByte(static_cast<unsigned char>(value.data[i]));
    // Leaving before the comma means that a backslash is written only when another byte follows;
    // the parser refuses one with nothing after it.
    if (i + 1 == value.data.size()) break;
    line += L',';
    length += 3;
    if (length >= kHexLineLimit) {
      line += L"\\\r\n  ";
      length = 2;
    }
  }
  return line + L"\r\n";
}

// Writes the values straight after their key line, before any subkey, since a value line counts
// for the latest key. A key without values still gets its line, so an import creates it.
void ExportKey(HKEY key, const std::wstring& path, std::wstring& out) {
  out += L"[" + path + L"]\r\n";
  std::vector<StoredValue> values;
  if (LSTATUS rc = registry::ReadStoredValues(key, values)) throw Refused(L"cannot read " + path, rc);
  for (const auto& value : values) out += ValueLine(value);
  out += L"\r\n";
  // Each level of the recursion needs its own buffer, because the child is exported in the middle
  // of this loop. The vector keeps it off the stack.
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0;; ++i) {
    // The call overwrites chars with the length of the name it found, so the capacity must be set
    // again on each round.
    DWORD chars = static_cast<DWORD>(name.size());
    LSTATUS rc = RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc) throw Refused(L"cannot list the subkeys of " + path, rc);
    const std::wstring child(name.data(), chars);
    HKEY sub = nullptr;
    if ((rc = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub)))
      throw Refused(L"cannot open " + child, rc);
    // The recursion can throw at any depth, and each level closes its own handle on the way out.
    try {
      ExportKey(sub, path + L"\\" + child, out);
    } catch (...) {
      RegCloseKey(sub);
      throw;
    }
    RegCloseKey(sub);
  }
}

// ---- reading ----

struct Op {
  // The root and subKey are filled in for each kind, name for the two value kinds, and type and
  // data for SetValue alone.
  enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind = CreateKey;
  HKEY root = nullptr;
  std::wstring subKey;
  std::wstring name;
  DWORD type = 0;
  // The bytes as the registry is to store them, with the terminating NUL already added for a
  // quoted string.
  std::string data;
  int line = 0;
};

// The file's lines without their line ends, decoded strictly: UTF-16LE after
// its byte-order mark; Windows-1252 for "REGEDIT4" files, which the editor
// writes in the ANSI code page; UTF-8 otherwise. Text that does not decode is
// a fault of its line: nothing is read in its place.
std::vector<std::wstring> DecodeLines(std::string_view bytes) {
  namespace conv = boost::locale::conv;
  std::vector<std::wstring> lines;
  auto add = [&lines](auto decode) {
    try {
      std::wstring line = decode();
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      lines.push_back(std::move(line));
    } catch (const conv::conversion_error&) {
      throw RegFileError(static_cast<int>(lines.size()) + 1,
                         "the line is not valid text in the file's encoding");
    }
  };
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    bytes.remove_prefix(2);
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Built byte by byte, so the result depends neither on the host's byte order nor on the
    // alignment of the input.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    // The <= lets one more round run at the end: empty input gives one empty line, and "a\n" gives
    // "a" and an empty line.
    for (size_t start = 0; start <= units.size();) {
      size_t end = units.find(u'\n', start);
      if (end == std::u16string::npos) end = units.size();
      // A leftover single byte is half a code unit; it counts as a fault of the last line.
      const bool oddByte = end == units.size() && bytes.size() % 2;
      add([&] {
        // Thrown inside the callable so that the handler in add turns it into a RegFileError with
        // the line number.
        if (oddByte) throw conv::conversion_error();
        return conv::utf_to_utf<wchar_t>(units.data() + start, units.data() + end, conv::stop);
      });
      start = end + 1;
    }
    return lines;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The encoding must be known before decoding, so the header is looked for in the raw bytes; its
  // characters are the same in UTF-8 and Windows-1252.
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  const bool ansi = first != std::string_view::npos && bytes.substr(first, kHeader4.size()) == "REGEDIT4";
  for (size_t start = 0; start <= bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const char* begin = bytes.data() + start;
    const char* stop = bytes.data() + end;
    add([&] {
      return ansi ? conv::to_utf<wchar_t>(begin, stop, kAnsiCodePage, conv::stop)
                  : conv::utf_to_utf<wchar_t>(begin, stop, conv::stop);
    });
    start = end + 1;
  }
  return lines;
}

// Expects a character already checked to be a hexadecimal digit; others give a meaningless number.
// For 'F' it returns 'f' - 'a' + 10 = 15.
std::uint32_t HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<std::uint32_t>(c - L'0');
  return static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::wstring_view TrimLeft(std::wstring_view s) {
  while (!s.empty() && std::iswspace(static_cast<wint_t>(s.front()))) s.remove_prefix(1);
  return s;
}

std::wstring_view Trim(std::wstring_view s) {
  s = TrimLeft(s);
  while (!s.empty() && std::iswspace(static_cast<wint_t>(s.back()))) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A single forward pass over the lines that collects Ops and makes no registry call. The methods
// receive views into lines_, and every fault leaves through Fail, which does not return.
class Parser {
 public:
  Parser(std::vector<std::wstring> lines) : lines_(std::move(lines)) {}

  std::vector<Op> Parse() {
    const std::wstring_view header =
        Trim(lines_.empty() ? std::wstring_view() : std::wstring_view(lines_[0]));
    if (header == kHeader5) {
      regedit4_ = false;
    } else if (header == kHeader4) {
      regedit4_ = true;
    } else {
      Fail(1, "the file does not begin with \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    }
    // The position is a member because HexValue moves it past the continuation lines it consumes;
    // the loop then goes on behind them.
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      const std::wstring_view line = TrimLeft(lines_[index_]);
      if (line.empty() || line[0] == L';') continue;
      if (line[0] == L'[') {
        KeyLine(line);
      } else if (line[0] == L'@' || line[0] == L'"') {
        ValueLine(line);
      } else {
        Fail(LineNumber(), "a line must be a [key], a value (\"name\"= or @=) or a comment");
      }
    }
    // The list is moved out, so a Parser is good for one call.
    return std::move(ops_);
  }

 private:
  int LineNumber() const { return static_cast<int>(index_) + 1; }
  [[noreturn]] static void Fail(int line, const std::string& fault) { throw RegFileError(line, fault); }

  void KeyLine(std::wstring_view line) {
    line = Trim(line);
    // A lone "[" fails here too, so the size() - 2 below cannot wrap around.
    if (line.back() != L']') Fail(LineNumber(), "the key name has no closing \"]\"");
    std::wstring_view inner = line.substr(1, line.size() - 2);
    const bool remove = !inner.empty() && inner[0] == L'-';
    if (remove) inner.remove_prefix(1);
    RootedPath path;
    if (!ParseRootedPath(inner, path)) Fail(LineNumber(), "unknown root key in \"" + ToUtf8(inner) + "\"");
    // The registry calls take NUL-terminated names, so an embedded NUL would cut the path short
    // and hit a different key.
    if (path.subKey.find(L'\0') != std::wstring::npos) Fail(LineNumber(), "a key name holds a NUL character");
    Op op;
    op.kind = remove ? Op::DeleteKey : Op::CreateKey;
    if (remove && path.subKey.empty()) Fail(LineNumber(), "a root key cannot be deleted");
    op.root = path.root;
    op.subKey = path.subKey;
    op.line = LineNumber();
    ops_.push_back(std::move(op));
    // After a deletion there is no key to hold values, so value lines are refused until the next
    // plain [key].
    inKey_ = !remove;
  }

  // A quoted text from `pos` (at the opening quote); `pos` ends after the closing quote.
  std::wstring Quoted(std::wstring_view line, size_t& pos) {
    // Reverses Escape and accepts only its two escapes. A backslash at the very end of the line
    // leaves the loop and counts as a missing closing quote.
    std::wstring text;
    for (++pos; pos < line.size(); ++pos) {
      const wchar_t c = line[pos];
      if (c == L'"') {
        ++pos;
        return text;
      }
      if (c == L'\\') {
        if (++pos >= line.size()) break;
        if (line[pos] != L'\\' && line[pos] != L'"')
          Fail(LineNumber(), "unknown escape sequence \"\\" + ToUtf8(std::wstring(1, line[pos])) + "\"");
      }
      text += line[pos];
    }
    Fail(LineNumber(), "a quoted text has no closing quote");
  }

  void ValueLine(std::wstring_view line) {
    // This check also guarantees that ops_ is not empty. Its last entry is the key itself or an
    // earlier value of it, and either one carries the root and subKey copied below.
    if (!inKey_) Fail(LineNumber(), "a value appears outside a key");
    Op op;
    op.kind = Op::SetValue;
    op.root = ops_.back().root;
    op.subKey = ops_.back().subKey;
    op.line = LineNumber();
    // Skips the "@"; the name then stays empty, which stands for the key's default value.
    size_t pos = 1;
    if (line[0] == L'"') {
      pos = 0;
      op.name = Quoted(line, pos);
      if (op.name.find(L'\0') != std::wstring::npos) Fail(LineNumber(), "a value name holds a NUL character");
    }
    std::wstring_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest[0] != L'=') Fail(LineNumber(), "the value name is not followed by \"=\"");
    rest = Trim(rest.substr(1));
    if (rest == L"-") {
      op.kind = Op::DeleteValue;
    } else if (!rest.empty() && rest[0] == L'"') {
      size_t end = 0;
      const std::wstring text = Quoted(rest, end);
      if (!Trim(rest.substr(end)).empty()) Fail(LineNumber(), "text follows the closing quote of a string");
      op.type = REG_SZ;
      // Adds the UTF-16 terminator that QuotableString requires and strips: "ab" is stored as 6
      // bytes.
      op.data = ToUtf16Le(text) + std::string(2, '\0');
    } else if (StartsWithNoCase(rest, L"dword:")) {
      op.type = REG_DWORD;
      op.data = Dword(rest.substr(6));
    } else if (StartsWithNoCase(rest, L"hex")) {
      HexValue(rest, op);
    } else {
      Fail(LineNumber(), "unknown value type in \"" + ToUtf8(rest) + "\"");
    }
    ops_.push_back(std::move(op));
  }

  // The limit of 8 digits keeps the value within 32 bits. A blank after the colon is refused as
  // well, since it is no digit.
  std::string Dword(std::wstring_view digits) {
    if (digits.empty() || digits.size() > 8) Fail(LineNumber(), "a dword needs 1 to 8 hexadecimal digits");
    std::uint32_t value = 0;
    for (wchar_t c : digits) {
      if (!std::iswxdigit(static_cast<wint_t>(c)))
        Fail(LineNumber(), "a dword needs 1 to 8 hexadecimal digits");
      value = value * 16 + HexDigit(c);
    }
    std::string data(4, '\0');
    // Stores the lowest byte first: dword:10 becomes 10 00 00 00, the order in which ValueLine
    // reads it.
    for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return data;
  }

  void HexValue(std::wstring_view text, Op& op) {
    // Kept because the position moves on with each continuation line, while faults are reported
    // where the value starts.
    const int firstLine = LineNumber();
    std::wstring_view rest = text.substr(3);
    op.type = REG_BINARY;
    if (!rest.empty() && rest[0] == L'(') {
      const size_t close = rest.find(L')');
      // Without a ")" the length is 0 rather than a wrapped number; the next check then reports
      // the fault.
      const std::wstring_view number = rest.substr(1, close == std::wstring_view::npos ? 0 : close - 1);
      if (close == std::wstring_view::npos || number.empty() || number.size() > 8 ||
          number.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring_view::npos)
        Fail(firstLine, "hex( must hold a hexadecimal type number and \")\"");
      op.type = 0;
      // At most 8 digits fit the 32-bit type: "b" gives 11, and "10" gives 1 * 16 + 0 = 16.
      for (wchar_t c : number) op.type = op.type * 16 + HexDigit(c);
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest[0] != L':') Fail(firstLine, "hex data must follow \":\"");
    // Lines that end in "\" continue on the next line; each is appended once.
    std::wstring data(Trim(rest.substr(1)));
    // Both pieces are trimmed, so blanks after the backslash or before the next bytes do no harm:
    // "01,\" and "  02" join to "01,02". A blank line or the end of the file in place of a
    // continuation is a fault.
    while (!data.empty() && data.back() == L'\\') {
      data.pop_back();
      if (++index_ >= lines_.size() || Trim(lines_[index_]).empty())
        Fail(firstLine, "the hex data ends with \"\\\" but no line continues it");
      data += Trim(lines_[index_]);
    }
    std::string bytes;
    bytes.reserve(data.size() / 3 + 1);
    const std::wstring_view all = data;
    size_t pos = 0;
    // Empty data skips the loop and gives a value of zero bytes. The <= lets "01," produce an
    // empty last token, which the final comma rule accepts; "," alone and "01,,02" still fail.
    while (!all.empty() && pos <= all.size()) {
      size_t comma = all.find(L',', pos);
      if (comma == std::wstring_view::npos) comma = all.size();
      const std::wstring_view token = Trim(all.substr(pos, comma - pos));
      pos = comma + 1;
      if (token.empty() && comma == all.size() && !bytes.empty()) break;  // a final comma
      // One digit is enough for a byte: "5" is read as 05.
      if (token.empty() || token.size() > 2 || !std::iswxdigit(static_cast<wint_t>(token[0])) ||
          (token.size() == 2 && !std::iswxdigit(static_cast<wint_t>(token[1]))))
        Fail(firstLine, "\"" + ToUtf8(token) + "\" is not a hexadecimal byte");
      bytes += static_cast<char>(token.size() == 1 ? HexDigit(token[0])
                                                   : HexDigit(token[0]) * 16 + HexDigit(token[1]));
    }
    // The old format writes the text of expandable and multi-strings in the ANSI code page.
    if (regedit4_ && (op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ)) {
      try {
        // Each character becomes a UTF-16LE unit, so the byte 41 turns into 41 00.
        bytes =
            ToUtf16Le(boost::locale::conv::to_utf<wchar_t>(bytes, kAnsiCodePage, boost::locale::conv::stop));
      } catch (const boost::locale::conv::conversion_error&) {
        Fail(firstLine, "the string data is not text of the ANSI code page");
      }
    }
    op.data = std::move(bytes);
  }

  // Must not change during Parse, as the views being parsed point into these strings.
  std::vector<std::wstring> lines_;
  size_t index_ = 0;
  bool regedit4_ = false;
  // True from a plain [key] line until a deleting one.
  bool inKey_ = false;
  std::vector<Op> ops_;
};

// Owns the key that Apply has open and closes it even when a later step throws.
class KeyHandle {
 public:
  ~KeyHandle() { Reset(); }
  void Reset(HKEY key = nullptr) {
    if (key_) RegCloseKey(key_);
    key_ = key;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Runs the list in file order and stops at the first refusal. Value entries use the handle of the
// latest CreateKey; the parser lets none through without one, so current is not empty there.
void Apply(const std::vector<Op>& ops, REGSAM view) {
  KeyHandle current;
  for (const Op& op : ops) {
    switch (op.kind) {
      case Op::CreateKey: {
        HKEY key = nullptr;
        // Opens the key if it exists and otherwise creates it along with missing parents, so a
        // file may name existing keys.
        if (LSTATUS rc = RegCreateKeyExW(op.root, op.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS | view, nullptr, &key, nullptr))
          throw Refused(L"cannot create " + op.subKey, rc);
        current.Reset(key);
        break;
      }
      case Op::DeleteKey: {
        // The open key may be the one to be deleted or lie below it, so its handle is given up
        // first.
        current.Reset();
        const size_t slash = op.subKey.find_last_of(L'\\');
        // Deletion needs the parent's handle and a leaf name: A\B\C splits into A\B and C, while a
        // lone A gives an empty parent path, which opens the root itself.
        const std::wstring parentPath = slash == std::wstring::npos ? L"" : op.subKey.substr(0, slash);
        const std::wstring leaf = slash == std::wstring::npos ? op.subKey : op.subKey.substr(slash + 1);
        HKEY parent = nullptr;
        LSTATUS rc = RegOpenKeyExW(op.root, parentPath.c_str(), 0, KEY_ALL_ACCESS | view, &parent);
        // With no parent there is nothing to delete, which counts as done. The break leaves the
        // switch, and the next entry follows.
        if (rc == ERROR_FILE_NOT_FOUND) break;
        if (rc) throw Refused(L"cannot open " + parentPath, rc);
        rc = RegDeleteTreeW(parent, leaf.c_str());
        // Closed before the result is checked, so that the throw below does not leave the handle
        // open.
        RegCloseKey(parent);
        if (rc && rc != ERROR_FILE_NOT_FOUND) throw Refused(L"cannot delete " + op.subKey, rc);
        break;
      }
      case Op::SetValue:
        if (LSTATUS rc = registry::WriteStoredValue(current.get(), op.name, op.type, op.data))
          throw Refused(L"cannot write the value \"" + op.name + L"\" of " + op.subKey, rc);
        break;
      case Op::DeleteValue: {
        const LSTATUS rc = RegDeleteValueW(current.get(), op.name.c_str());
        // A value that is already absent is as good as deleted.
        if (rc && rc != ERROR_FILE_NOT_FOUND)
          throw Refused(L"cannot delete the value \"" + op.name + L"\" of " + op.subKey, rc);
        break;
      }
    }
  }
}

}  // namespace

RegFileError::RegFileError(int line, const std::string& fault)
    : std::runtime_error("line " + std::to_string(line) + ": " + fault), line_(line) {}

bool ParseRootedPath(std::wstring_view text, RootedPath& out) {
  text = Trim(text);
  const size_t slash = text.find(L'\\');
  // Without a backslash, slash is npos and the whole text is taken as the root name.
  const std::wstring_view rootText = text.substr(0, slash);
  for (const auto& root : Roots()) {
    if (EqualsNoCase(rootText, root.fullName) || EqualsNoCase(rootText, root.shortName)) {
      out.root = root.key;
      out.rootName = root.fullName;
      out.subKey = slash == std::wstring_view::npos ? std::wstring() : std::wstring(text.substr(slash + 1));
      while (!out.subKey.empty() && out.subKey.back() == L'\\') out.subKey.pop_back();
      return true;
    }
  }
  return false;
}

// The view bits are added to the access rights of each key that Apply opens or creates.
void Import(std::string_view bytes, REGSAM view) {
  const std::vector<Op> ops = Parser(DecodeLines(bytes)).Parse();
  registry::Transaction([&] { Apply(ops, view); });
}

std::string Export(std::wstring_view keyPath, REGSAM view) {
  RootedPath path;
  if (!ParseRootedPath(keyPath, path))
    throw std::runtime_error("unknown root key in \"" + ToUtf8(keyPath) + "\"");
  std::wstring text(kHeader5);
  text += L"\r\n\r\n";
  // Begins before the key is opened and is committed after its handle is closed, so it spans all
  // the reads; when a read fails, the commit is not reached.
  registry::Session snapshot(false);
  HKEY key = nullptr;
  if (LSTATUS rc = RegOpenKeyExW(path.root, path.subKey.c_str(), 0, KEY_READ | view, &key))
    throw Refused(L"cannot open " + std::wstring(keyPath), rc);
  try {
    // Paths are written with the full root name even if the caller passed a short one, and a bare
    // root gets no trailing backslash.
    ExportKey(key, path.subKey.empty() ? path.rootName : path.rootName + L"\\" + path.subKey, text);
  } catch (...) {
    RegCloseKey(key);
    throw;
  }
  RegCloseKey(key);
  snapshot.Commit();
  // The byte-order mark must come first: DecodeLines knows UTF-16LE by it alone.
  return "\xFF\xFE" + ToUtf16Le(text);
}

}  // namespace winsim::regfile

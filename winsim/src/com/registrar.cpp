// The .rgs registrar: scripts are read whole into a tree first, then run as
// one registry transaction.
#include <winsim/registrar.h>

#include <cwctype>
#include <optional>
#include <stdexcept>
#include <vector>

#include <winsim/com.h>
#include <winsim/errors.h>
#include <winsim/module.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/text.h>

namespace winsim::com {
namespace {

// Limits the recursion of Parser::Body, and with it that of Register and Unregister, which walk
// the same tree.
constexpr size_t kMaxDepth = 32;
constexpr DWORD kMaxScriptBytes = 1u << 20;

// Thrown for a script that can't be read. Run turns it into DISP_E_EXCEPTION before the registry
// is touched.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Carries a registry error code out of the nested calls to Run, which makes an HRESULT of it.
struct RegistryFailure {
  LSTATUS status;
};

// One registry value with its data already in the stored byte form. An empty name stands for the
// key's default value.
struct Value {
  std::wstring name;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// None removes the key on unregistering if it has no subkeys left, and NoRemove keeps it.
// ForceRemove deletes the whole tree before registering and again on unregistering. Delete only
// acts on registering.
enum class Flag { None, NoRemove, ForceRemove, Delete };

struct Key {
  std::wstring name;
  Flag flag = Flag::None;
  std::optional<Value> defaultValue;
  std::vector<Value> values;
  std::vector<Key> keys;
};

struct Root {
  HKEY hkey = nullptr;
  std::wstring path;  // below hkey
  Key body;
};

struct Token {
  enum Kind { Word, Quoted, Open, Close, Equals } kind;
  std::wstring text;
};

// Splits the script without looking at replacements, so a replacement's text can hold blanks,
// quotes or braces without changing the structure. NULs between tokens are skipped like blanks.
std::vector<Token> Tokenize(const std::wstring& script) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < script.size()) {
    const wchar_t c = script[i];
    // An opening brace counts as a block only before a blank, a closing brace or the end of the
    // script. Otherwise it starts a word, as in a GUID.
    if (std::iswspace(c) || c == L'\0') {
      ++i;
    } else if (c == L'{' &&
               (i + 1 >= script.size() || std::iswspace(script[i + 1]) || script[i + 1] == L'}')) {
      tokens.push_back({Token::Open, L"{"});
      ++i;
    } else if (c == L'}') {
      tokens.push_back({Token::Close, L"}"});
      ++i;
    } else if (c == L'=') {
      tokens.push_back({Token::Equals, L"="});
      ++i;
    } else if (c == L'\'') {
      std::wstring text;
      for (++i;; ++i) {
        if (i >= script.size()) throw ScriptError("unterminated text");
        if (script[i] == L'\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's. The extra
          // step skips the second quote.
          if (i + 1 < script.size() && script[i + 1] == L'\'') {
            text += L'\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        text += script[i];
      }
      tokens.push_back({Token::Quoted, text});
    } else {
      // A word; a GUID in braces ("{...}") is one word.
      const size_t start = i;
      // A closing brace ends the word unless the word began with an opening one, so "Foo}" gives
      // the word Foo and then a Close token.
      while (i < script.size() && !std::iswspace(script[i]) && script[i] != L'=' && script[i] != L'\'' &&
             !(script[i] == L'}' && (start == i || script[start] != L'{')))
        ++i;
      if (script[start] == L'{' && i < script.size() && script[i] == L'}') ++i;
      tokens.push_back({Token::Word, script.substr(start, i - start)});
    }
  }
  return tokens;
}

// Recursive descent over the tokens, with pos_ as the only moving state. It holds a reference to
// the replacements, so the map must outlive the parser.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::map<std::wstring, std::wstring>& replacements, bool perUser)
      : tokens_(std::move(tokens)), replacements_(replacements), perUser_(perUser) {}

  // A script is a row of roots, each a word followed by a braced body. An empty script gives no
  // roots and is not an error.
  std::vector<Root> Script() {
    std::vector<Root> roots;
    while (pos_ < tokens_.size()) {
      Root root = RootOf(Text(Next(Token::Word)));
      Next(Token::Open);
      Body(root.body, 1);
      roots.push_back(std::move(root));
    }
    return roots;
  }

 private:
  // Takes the next token if it has the wanted kind; running out of tokens throws in the same way.
  const Token& Next(Token::Kind kind) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != kind) throw ScriptError("unexpected token");
    return tokens_[pos_++];
  }
  bool Peek(Token::Kind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

  // The token's text with its replacements made.
  std::wstring Text(const Token& token) const {
    std::wstring out;
    const std::wstring& in = token.text;
    // Names are looked up in upper case, as AddReplacement stores them, and the inserted text is
    // not searched again. With X set to 1, "a%%b%X%" becomes "a%b1".
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != L'%') {
        out += in[i];
        continue;
      }
      const size_t end = in.find(L'%', i + 1);
      if (end == std::wstring::npos) throw ScriptError("unterminated replacement");
      if (end == i + 1) {
        out += L'%';
      } else {
        const auto it = replacements_.find(ToUpper(in.substr(i + 1, end - i - 1)));
        if (it == replacements_.end()) throw ScriptError("unknown replacement");
        out += it->second;
      }
      i = end;
    }
    return out;
  }

  Root RootOf(const std::wstring& name) const {
    Root root;
    // HKCR is not opened as a root of its own: its keys go to Software\Classes under the current
    // user or the local machine, depending on perUser_.
    if (EqualsNoCase(name, L"HKCR") || EqualsNoCase(name, L"HKEY_CLASSES_ROOT")) {
      root.hkey = perUser_ ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      root.path = L"Software\\Classes";
    } else if (EqualsNoCase(name, L"HKCU") || EqualsNoCase(name, L"HKEY_CURRENT_USER")) {
      root.hkey = HKEY_CURRENT_USER;
    } else if (EqualsNoCase(name, L"HKLM") || EqualsNoCase(name, L"HKEY_LOCAL_MACHINE")) {
      root.hkey = HKEY_LOCAL_MACHINE;
    } else if (EqualsNoCase(name, L"HKU") || EqualsNoCase(name, L"HKEY_USERS")) {
      root.hkey = HKEY_USERS;
    } else {
      throw ScriptError("unknown root");
    }
    return root;
  }

  // Subkeys and values up to the closing brace.
  void Body(Key& key, size_t depth) {
    if (depth > kMaxDepth) throw ScriptError("too deep");
    // At the end of the tokens Peek is false and Next then throws, so a missing closing brace ends
    // in ScriptError and not in an endless loop.
    while (!Peek(Token::Close)) {
      const std::wstring word = Text(Next(Token::Word));
      // Replacements are made before this comparison, so a word that expands to "val" or to one of
      // the flags acts as that keyword.
      if (EqualsNoCase(word, L"val")) {
        Value value = ValueOf(NameToken());
        key.values.push_back(std::move(value));
        continue;
      }
      Key child;
      if (EqualsNoCase(word, L"NoRemove")) {
        child.flag = Flag::NoRemove;
      } else if (EqualsNoCase(word, L"ForceRemove")) {
        child.flag = Flag::ForceRemove;
      } else if (EqualsNoCase(word, L"Delete")) {
        child.flag = Flag::Delete;
      } else {
        child.name = word;
      }
      if (child.flag != Flag::None) child.name = NameToken();
      // A backslash would name several levels at once, while removal deals with one level per Key.
      if (child.name.empty() || child.name.find(L'\\') != std::wstring::npos)
        throw ScriptError("bad key name");
      // Both parts are optional, but the default value has to come before the braces.
      if (Peek(Token::Equals)) child.defaultValue = ValueOf(L"");
      if (Peek(Token::Open)) {
        ++pos_;
        Body(child, depth + 1);
      }
      key.keys.push_back(std::move(child));
    }
    ++pos_;
  }

  std::wstring NameToken() {
    if (Peek(Token::Quoted)) return Text(tokens_[pos_++]);
    return Text(Next(Token::Word));
  }

  // "= type 'text'" for a value of that name.
  Value ValueOf(const std::wstring& name) {
    Next(Token::Equals);
    const std::wstring type = Text(Next(Token::Word));
    const std::wstring text = Text(Next(Token::Quoted));
    Value value;
    value.name = name;
    // Copies the terminating NUL along with the text, and keeps NULs inside it because the length
    // comes from size().
    auto bytesOf = [](const std::wstring& s) {
      const BYTE* p = reinterpret_cast<const BYTE*>(s.c_str());
      return std::vector<BYTE>(p, p + (s.size() + 1) * sizeof(wchar_t));
    };
    if (EqualsNoCase(type, L"s") || EqualsNoCase(type, L"e")) {
      value.type = EqualsNoCase(type, L"s") ? REG_SZ : REG_EXPAND_SZ;
      value.data = bytesOf(text);
    } else if (EqualsNoCase(type, L"m")) {
      // The two characters \0 separate the strings. The text a\0b is stored as a, NUL, b, NUL,
      // NUL: one NUL is added to end the last string and bytesOf adds the one that ends the list.
      value.type = REG_MULTI_SZ;
      std::wstring list;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'0') {
          list += L'\0';
          ++i;
        } else {
          list += text[i];
        }
      }
      list += L'\0';
      value.data = bytesOf(list);
    } else if (EqualsNoCase(type, L"d")) {
      value.type = REG_DWORD;
      size_t used = 0;
      unsigned long number = 0;
      try {
        // Base 0 lets the prefix choose: "16" and "0x10" both give 16, and "010" gives 8.
        number = std::stoul(ToUtf8(text), &used, 0);
      } catch (const std::exception&) {
        throw ScriptError("bad number");
      }
      // Trailing characters such as those in "12abc" are refused, as is a number that doesn't fit
      // 32 bits.
      if (used != text.size() || number > 0xFFFFFFFFul) throw ScriptError("bad number");
      const DWORD dword = static_cast<DWORD>(number);
      value.data.assign(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4);
    } else if (EqualsNoCase(type, L"b")) {
      value.type = REG_BINARY;
      if (text.size() % 2 != 0) throw ScriptError("bad binary");
      // Two hex digits make one byte, so "0AFF" gives 0x0A and 0xFF. Both digits are checked first
      // because stoul by itself would accept a sign or a blank.
      for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = ToUtf8(text.substr(i, 2));
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
          throw ScriptError("bad binary");
        value.data.push_back(static_cast<BYTE>(std::stoul(pair, nullptr, 16)));
      }
    } else {
      throw ScriptError("unknown value type");
    }
    return value;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  const std::map<std::wstring, std::wstring>& replacements_;
  const bool perUser_;
};

void Check(LSTATUS status) {
  if (status != ERROR_SUCCESS) throw RegistryFailure{status};
}

// Closes the key at the end of its scope, also when Check throws halfway through a tree.
struct OpenKey {
  HKEY key = nullptr;
  ~OpenKey() {
    if (key) RegCloseKey(key);
  }
};

void SetValue(HKEY key, const Value& value) {
  Check(RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                       value.data.data(), static_cast<DWORD>(value.data.size())));
}

// A tree that isn't there counts as deleted, so registering for the first time works with
// ForceRemove and Delete.
void DeleteTree(HKEY parent, const std::wstring& name) {
  const LSTATUS status = RegDeleteTreeW(parent, name.c_str());
  if (status != ERROR_FILE_NOT_FOUND) Check(status);
}

// Works from the parent down, since each child is created through its parent's open handle. A key
// that already exists is opened and keeps whatever the script doesn't mention, except with
// ForceRemove.
void Register(HKEY parent, const Key& key) {
  if (key.flag == Flag::Delete) {
    DeleteTree(parent, key.name);
    return;
  }
  if (key.flag == Flag::ForceRemove) DeleteTree(parent, key.name);
  OpenKey open;
  Check(
      RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &open.key, nullptr));
  if (key.defaultValue) SetValue(open.key, *key.defaultValue);
  for (const Value& value : key.values) SetValue(open.key, value);
  for (const Key& child : key.keys) Register(open.key, child);
}

void Unregister(HKEY parent, const Key& key) {
  if (key.flag == Flag::Delete) return;
  if (key.flag == Flag::ForceRemove) {
    DeleteTree(parent, key.name);
    return;
  }
  // The inner block closes the handle before the key itself is deleted below.
  bool empty = false;
  {
    OpenKey open;
    const LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &open.key);
    if (status == ERROR_FILE_NOT_FOUND) return;
    Check(status);
    // Children go first, so that the subkey count taken afterwards shows only what the script did
    // not remove.
    for (const Key& child : key.keys) Unregister(open.key, child);
    for (const Value& value : key.values) {
      const LSTATUS deleted = RegDeleteValueW(open.key, value.name.c_str());
      if (deleted != ERROR_FILE_NOT_FOUND) Check(deleted);
    }
    DWORD subkeys = 0;
    Check(RegQueryInfoKeyW(open.key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
    empty = subkeys == 0;
  }
  // RegDeleteKeyW doesn't delete a key with subkeys, so a key that still holds another program's
  // subkeys is left in place.
  if (key.flag == Flag::None && empty) Check(RegDeleteKeyW(parent, key.name.c_str()));
}

// Opens the root and applies its keys below it; the root key itself is never deleted. On
// unregistering, a missing base path means there is nothing to remove.
void RunRoot(const Root& root, bool registering) {
  OpenKey base;
  if (root.path.empty()) {
    Check(RegOpenKeyExW(root.hkey, nullptr, 0, KEY_ALL_ACCESS, &base.key));
  } else if (registering) {
    Check(RegCreateKeyExW(root.hkey, root.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base.key,
                          nullptr));
  } else {
    const LSTATUS status = RegOpenKeyExW(root.hkey, root.path.c_str(), 0, KEY_ALL_ACCESS, &base.key);
    if (status == ERROR_FILE_NOT_FOUND) return;
    Check(status);
  }
  for (const Value& value : root.body.values) SetValue(base.key, value);
  for (const Key& key : root.body.keys) registering ? Register(base.key, key) : Unregister(base.key, key);
}

}  // namespace

void Registrar::AddReplacement(const std::wstring& name, const std::wstring& value) {
  replacements_[ToUpper(name)] = value;
}

HRESULT Registrar::StringRegister(const std::wstring& script) {
  return Run(script, true);
}

HRESULT Registrar::StringUnregister(const std::wstring& script) {
  return Run(script, false);
}

HRESULT Registrar::ResourceRegister(HMODULE module, UINT id) {
  return RunResource(module, id, true);
}

HRESULT Registrar::ResourceUnregister(HMODULE module, UINT id) {
  return RunResource(module, id, false);
}

// Parsing ends before the transaction begins, so a faulty script changes nothing. A registry
// failure leaves the lambda as an exception and stops the remaining roots.
HRESULT Registrar::Run(const std::wstring& script, bool registering) {
  std::vector<Root> roots;
  try {
    roots = Parser(Tokenize(script), replacements_, perUser_).Script();
  } catch (const ScriptError&) {
    return DISP_E_EXCEPTION;
  }
  try {
    winsim::registry::Transaction([&] {
      for (const Root& root : roots) RunRoot(root, registering);
    });
  } catch (const RegistryFailure& failure) {
    return HRESULT_FROM_WIN32(failure.status);
  }
  return S_OK;
}

// Reads a "REGISTRY" resource as UTF-8 text and runs it with two extra replacements for the
// module's path. A null module means the running executable.
HRESULT Registrar::RunResource(HMODULE module, UINT id, bool registering) {
  if (!module) module = GetModuleHandleW(nullptr);
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (!resource) return HRESULT_FROM_WIN32(GetLastError());
  const DWORD size = SizeofResource(module, resource);
  const void* data = LockResource(LoadResource(module, resource));
  if (!data || size > kMaxScriptBytes) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  const std::string bytes(static_cast<const char*>(data), size);
  const std::wstring script = FromUtf8(bytes);
  // Text that doesn't survive the way to wide characters and back byte for byte had invalid
  // sequences in it.
  if (ToUtf8(script) != bytes) return DISP_E_EXCEPTION;  // not UTF-8
  std::vector<wchar_t> path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  const std::wstring modulePath(path.data(), length);
  // The additions go into a copy, so this registrar can serve another module later without keeping
  // the first one's path. Replacements that the caller has set under these names win.
  Registrar withModule = *this;
  // MODULE is quoted only if the path has a space: C:\App\x.dll stays as it is, while C:\My
  // App\x.dll gets quotes. MODULE_RAW is never quoted.
  if (!replacements_.contains(L"MODULE"))
    withModule.AddReplacement(
        L"MODULE", modulePath.find(L' ') == std::wstring::npos ? modulePath : L"\"" + modulePath + L"\"");
  if (!replacements_.contains(L"MODULE_RAW")) withModule.AddReplacement(L"MODULE_RAW", modulePath);
  return withModule.Run(script, registering);
}

}  // namespace winsim::com

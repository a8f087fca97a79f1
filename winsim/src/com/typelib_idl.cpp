// The IDL reader of type libraries: a hand-written recursive-descent parser
// over the subset of IDL that winsim understands (see oleauto.h).
#include <cwctype>
#include <map>
#include <optional>

#include <winsim/text.h>

#include "typelib_model.h"

namespace winsim::com::typelib {
namespace {

// Add stops at this count, and Resolve relies on it: a chain of bases without a circle cannot be
// longer than the number of types.
constexpr size_t kMaxTypes = 1024;
constexpr size_t kMaxMembers = 4096;

using Attributes = std::map<std::wstring, std::wstring>;  // lower-case names

// Walks the text once with pos_ as the only cursor, filling library_ as declarations are read and
// noting type names it cannot check yet in pending_. Errors leave as IdlError from whatever depth
// they occur at. It keeps a reference to the text, which must outlive it, and Read moves the
// library out, so a Reader serves for one call.
class Reader {
 public:
  explicit Reader(const std::wstring& text) : text_(text) {}

  // Declarations outside the library block are added to the same library as those inside. Resolve
  // runs only after the last one, because a type may be used before the text defines it.
  Library Read() {
    bool sawLibrary = false;
    while (Skip()) {
      const Attributes attributes = Peek(L'[') ? AttributeList() : Attributes{};
      const std::wstring word = Word();
      if (word == L"import") {
        Until(L';');
      } else if (word == L"importlib" || word == L"cpp_quote") {
        Until(L')');
        Optional(L';');
      } else if (word == L"library") {
        if (sawLibrary) throw IdlError("a second library");
        sawLibrary = true;
        LibraryBlock(attributes);
      } else {
        Declaration(word, attributes);
      }
    }
    if (!sawLibrary) throw IdlError("no library");
    Resolve();
    return std::move(library_);
  }

 private:
  // Skips blanks and comments; false at the end.
  bool Skip() {
    // Loops because a comment may be followed by more blanks or another comment. NUL characters
    // count as blanks, so zero padding after the text is not read as a declaration. At the end
    // pos_ equals the size, which compare accepts as an empty rest.
    for (;;) {
      while (pos_ < text_.size() && (std::iswspace(text_[pos_]) || text_[pos_] == L'\0')) ++pos_;
      if (text_.compare(pos_, 2, L"//") == 0) {
        while (pos_ < text_.size() && text_[pos_] != L'\n') ++pos_;
      } else if (text_.compare(pos_, 2, L"/*") == 0) {
        const size_t end = text_.find(L"*/", pos_ + 2);
        if (end == std::wstring::npos) throw IdlError("unterminated comment");
        pos_ = end + 2;
      } else {
        return pos_ < text_.size();
      }
    }
  }

  bool Peek(wchar_t c) { return Skip() && text_[pos_] == c; }

  void Expect(wchar_t c) {
    if (!Peek(c)) throw IdlError("expected " + ToUtf8(std::wstring(1, c)));
    ++pos_;
  }

  bool Optional(wchar_t c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  std::wstring Word() {
    if (!Skip() || !(std::iswalpha(text_[pos_]) || text_[pos_] == L'_')) throw IdlError("expected a name");
    const size_t start = pos_;
    while (pos_ < text_.size() && (std::iswalnum(text_[pos_]) || text_[pos_] == L'_')) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Raw text up to (and past) `end`, outside quotes.
  std::wstring Until(wchar_t end) {
    // With ')' as the end, an argument "a) b" in quotes comes back whole and still quoted, since
    // the bracket inside the quotes does not count. pos_ is left after the closing bracket.
    const size_t start = pos_;
    bool quoted = false;
    for (; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == L'"') quoted = !quoted;
      if (!quoted && text_[pos_] == end) return text_.substr(start, pos_++ - start);
    }
    throw IdlError("unterminated text");
  }

  static std::wstring Trim(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::iswspace(s[a])) ++a;
    while (b > a && std::iswspace(s[b - 1])) --b;
    return s.substr(a, b - a);
  }

  static std::wstring Unquote(const std::wstring& s) {
    const std::wstring t = Trim(s);
    if (t.size() < 2 || t.front() != L'"' || t.back() != L'"') throw IdlError("expected a quoted text");
    return t.substr(1, t.size() - 2);
  }

  // "[name, name(argument), ...]"
  Attributes AttributeList() {
    // Names are folded to lower case, arguments only trimmed. A bare name maps to an empty text,
    // so flags are tested with contains; a repeated name keeps its last argument.
    Expect(L'[');
    Attributes attributes;
    if (Optional(L']')) return attributes;
    for (;;) {
      const std::wstring name = ToLower(Word());
      std::wstring argument;
      if (Optional(L'(')) argument = Trim(Until(L')'));
      attributes[name] = argument;
      if (Optional(L']')) return attributes;
      Expect(L',');
    }
  }

  // Accepts the uuid with or without quotes and adds the braces that CLSIDFromString requires. A
  // missing uuid is an error, so a caller for which it is optional must look for the attribute
  // first, as Enumeration does.
  static GUID GuidOf(const Attributes& attributes) {
    const auto it = attributes.find(L"uuid");
    if (it == attributes.end()) throw IdlError("no uuid");
    std::wstring text = it->second;
    if (!text.empty() && text.front() == L'"') text = Unquote(text);
    GUID guid{};
    if (FAILED(CLSIDFromString((L"{" + text + L"}").c_str(), &guid))) throw IdlError("bad uuid");
    return guid;
  }

  static std::wstring Doc(const Attributes& attributes) {
    const auto it = attributes.find(L"helpstring");
    return it == attributes.end() ? std::wstring() : Unquote(it->second);
  }

  // Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Comparing used with the
  // trimmed length rejects trailing characters, as in "12abc", and stol's own failures, no digits
  // or out of range, are both logic_error.
  static long Number(const std::wstring& text) {
    try {
      size_t used = 0;
      const long value = std::stol(ToUtf8(Trim(text)), &used, 0);
      if (used != Trim(text).size()) throw IdlError("bad number");
      return value;
    } catch (const std::logic_error&) {
      throw IdlError("bad number");
    }
  }

  void LibraryBlock(const Attributes& attributes) {
    library_.name = Word();
    library_.guid = GuidOf(attributes);
    library_.doc = Doc(attributes);
    // With "2.5" the dot is at 1, giving major 2 and minor 5. With "2" there is no dot, substr
    // takes the whole text and minor keeps its default.
    if (const auto it = attributes.find(L"version"); it != attributes.end()) {
      const size_t dot = it->second.find(L'.');
      library_.major = static_cast<WORD>(Number(it->second.substr(0, dot)));
      if (dot != std::wstring::npos) library_.minor = static_cast<WORD>(Number(it->second.substr(dot + 1)));
    }
    if (const auto it = attributes.find(L"lcid"); it != attributes.end())
      library_.lcid = static_cast<LCID>(Number(it->second));
    Expect(L'{');
    while (!Optional(L'}')) {
      const Attributes inner = Peek(L'[') ? AttributeList() : Attributes{};
      const std::wstring word = Word();
      if (word == L"importlib" || word == L"cpp_quote") {
        Until(L')');
        Optional(L';');
      } else {
        Declaration(word, inner);
      }
    }
    Optional(L';');
  }

  void Add(TypeDef type) {
    if (library_.types.size() >= kMaxTypes) throw IdlError("too many types");
    library_.types.push_back(std::move(type));
  }

  void Declaration(const std::wstring& word, const Attributes& attributes) {
    if (word == L"interface") {
      Interface(attributes);
    } else if (word == L"coclass") {
      Coclass(attributes);
    } else if (word == L"typedef") {
      const Attributes more = Peek(L'[') ? AttributeList() : Attributes{};
      if (Word() != L"enum") throw IdlError("only enumerations are defined by typedef");
      // Attributes before typedef win; those between typedef and enum are used only when there are
      // none before it.
      Enumeration(attributes.empty() ? more : attributes, true);
    } else if (word == L"enum") {
      Enumeration(attributes, false);
    } else {
      throw IdlError("unknown declaration " + ToUtf8(word));
    }
  }

  void Interface(const Attributes& attributes) {
    const std::wstring name = Word();
    if (Optional(L';')) return;  // a reference to an interface defined elsewhere in the text
    TypeDef type;
    type.name = name;
    type.guid = GuidOf(attributes);
    type.doc = Doc(attributes);
    type.kind = TKIND_INTERFACE;
    if (attributes.contains(L"dual")) type.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    if (attributes.contains(L"oleautomation")) type.flags |= TYPEFLAG_FOLEAUTOMATION;
    if (attributes.contains(L"nonextensible")) type.flags |= TYPEFLAG_FNONEXTENSIBLE;
    Expect(L':');
    type.base = Word();
    if (type.base == L"IDispatch") type.flags |= TYPEFLAG_FDISPATCHABLE;
    Expect(L'{');
    while (!Optional(L'}')) {
      if (type.functions.size() >= kMaxMembers) throw IdlError("too many members");
      type.functions.push_back(Method(type.functions.size()));
    }
    Optional(L';');
    Add(std::move(type));
  }

  Function Method(size_t index) {
    const Attributes attributes = Peek(L'[') ? AttributeList() : Attributes{};
    if (Word() != L"HRESULT") throw IdlError("methods return HRESULT");
    Function function;
    function.name = Word();
    function.doc = Doc(attributes);
    function.hidden = attributes.contains(L"hidden");
    // index is the method's position within its own interface, so the third method, if it has no
    // id attribute, gets 0x60000002.
    function.id = attributes.contains(L"id") ? static_cast<MEMBERID>(Number(attributes.at(L"id")))
                                             : static_cast<MEMBERID>(0x60000000 + index);
    if (attributes.contains(L"propget")) function.kind = INVOKE_PROPERTYGET;
    if (attributes.contains(L"propput")) function.kind = INVOKE_PROPERTYPUT;
    Expect(L'(');
    if (!Optional(L')')) {
      for (;;) {
        const Attributes paramAttributes = Peek(L'[') ? AttributeList() : Attributes{};
        Param param;
        const std::wstring typeName = TypeName();
        int stars = 0;
        while (Optional(L'*')) ++stars;
        // "(void)" means no parameters. This has to come before TypeOf, which would put void into
        // pending_ and make Resolve fail.
        if (typeName == L"void" && stars == 0 && function.params.empty() && Optional(L')')) break;
        param.name = Word();
        param.vt = TypeOf(typeName);
        if (stars > 1) throw IdlError("pointers to pointers are not understood");
        // For IDispatch* and IUnknown* the star belongs to the value, so they are not by
        // reference, while BSTR* or long* is. As a second star is refused above, an interface
        // pointer cannot be an [out] parameter.
        param.byRef = stars == 1 && param.vt != VT_DISPATCH && param.vt != VT_UNKNOWN;
        if (stars == 0 && (param.vt == VT_DISPATCH || param.vt == VT_UNKNOWN))
          throw IdlError("interface by value");
        if (paramAttributes.contains(L"in")) param.flags |= PARAMFLAG_FIN;
        if (paramAttributes.contains(L"out")) param.flags |= PARAMFLAG_FOUT;
        if (paramAttributes.contains(L"retval")) param.flags |= PARAMFLAG_FRETVAL;
        if (!param.flags) param.flags = PARAMFLAG_FIN;
        if ((param.flags & PARAMFLAG_FOUT) && !param.byRef) throw IdlError("an [out] parameter is a pointer");
        if (param.vt == VT_VARIANT && !param.byRef) throw IdlError("VARIANT is passed by pointer");
        function.params.push_back(std::move(param));
        // Call in typelib_invoke.cpp passes at most six arguments, so a seventh parameter is
        // refused here rather than at the call.
        if (function.params.size() > 6) throw IdlError("too many parameters");
        if (Optional(L')')) break;
        Expect(L',');
      }
    }
    Expect(L';');
    return function;
  }

  std::wstring TypeName() {
    // A leading const is dropped, and unsigned takes the next word with it: "const unsigned long"
    // gives "unsigned long". The single space matters, as TypeOf looks up that exact text.
    std::wstring word = Word();
    if (word == L"const") word = Word();
    if (word == L"unsigned") return L"unsigned " + Word();
    return word;
  }

  // Resolved after reading, when every enumeration is known; names stay in `pending_`.
  VARTYPE TypeOf(const std::wstring& name) {
    static const std::map<std::wstring, VARTYPE> kTypes = {
        {L"BSTR", VT_BSTR},
        {L"long", VT_I4},
        {L"LONG", VT_I4},
        {L"int", VT_I4},
        {L"INT", VT_I4},
        {L"short", VT_I2},
        {L"SHORT", VT_I2},
        {L"unsigned long", VT_UI4},
        {L"ULONG", VT_UI4},
        {L"DWORD", VT_UI4},
        {L"unsigned int", VT_UI4},
        {L"unsigned short", VT_UI2},
        {L"USHORT", VT_UI2},
        {L"BYTE", VT_UI1},
        {L"unsigned char", VT_UI1},
        {L"VARIANT_BOOL", VT_BOOL},
        {L"VARIANT", VT_VARIANT},
        {L"IDispatch", VT_DISPATCH},
        {L"IUnknown", VT_UNKNOWN},
        {L"HRESULT", VT_ERROR},
    };
    const auto it = kTypes.find(name);
    if (it != kTypes.end()) return it->second;
    // An unlisted name is taken for an enumeration, which is passed as VT_I4. If Resolve finds no
    // enumeration of that name, the whole read fails.
    pending_.push_back(name);
    return VT_I4;
  }

  void Enumeration(const Attributes& attributes, bool typedefed) {
    TypeDef type;
    type.kind = TKIND_ENUM;
    type.doc = Doc(attributes);
    if (!Peek(L'{')) type.name = Word();
    Expect(L'{');
    // Each constant follows the one before unless it gives its own value: {A, B = 5, C} yields 0,
    // 5 and 6. Such a value must be a plain number, since Number refuses an expression or the name
    // of another constant.
    LONG next = 0;
    while (!Optional(L'}')) {
      const Attributes ignored = Peek(L'[') ? AttributeList() : Attributes{};
      const std::wstring name = Word();
      if (Optional(L'=')) {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != L',' && text_[pos_] != L'}') ++pos_;
        next = static_cast<LONG>(Number(text_.substr(start, pos_ - start)));
      }
      if (type.constants.size() >= kMaxMembers) throw IdlError("too many members");
      type.constants.emplace_back(name, next++);
      if (!Optional(L',')) {
        Expect(L'}');
        break;
      }
    }
    // The name after the brace replaces one given before it, so for "typedef enum Tag {...} Name;"
    // only Name can be used as a type.
    if (typedefed) type.name = Word();
    if (type.name.empty()) throw IdlError("an enumeration without a name");
    Expect(L';');
    if (attributes.contains(L"uuid")) type.guid = GuidOf(attributes);
    Add(std::move(type));
  }

  void Coclass(const Attributes& attributes) {
    TypeDef type;
    type.kind = TKIND_COCLASS;
    type.name = Word();
    type.guid = GuidOf(attributes);
    type.doc = Doc(attributes);
    Expect(L'{');
    while (!Optional(L'}')) {
      const Attributes inner = Peek(L'[') ? AttributeList() : Attributes{};
      if (Word() != L"interface") throw IdlError("a coclass lists interfaces");
      const std::wstring name = Word();
      Expect(L';');
      if (type.implemented.size() >= kMaxMembers) throw IdlError("too many members");
      // The names are only stored here; Resolve checks them, so a coclass may come before its
      // interfaces.
      type.implemented.emplace_back(name, inner.contains(L"default") ? IMPLTYPEFLAG_FDEFAULT : 0);
    }
    Optional(L';');
    Add(std::move(type));
  }

  // Type names refer to enumerations; bases to IUnknown, IDispatch or an
  // interface of the text; slots follow the base's.
  void Resolve() {
    for (const std::wstring& name : pending_) {
      const TypeDef* type = library_.Find(name);
      if (!type || type->kind != TKIND_ENUM) throw IdlError("unknown type " + ToUtf8(name));
    }
    for (const TypeDef& type : library_.types)
      for (const auto& [name, flags] : type.implemented)
        if (const TypeDef* target = library_.Find(name); !target || target->kind != TKIND_INTERFACE)
          throw IdlError("unknown interface " + ToUtf8(name));
    for (TypeDef& type : library_.types) {
      if (type.kind != TKIND_INTERFACE) continue;
      int first = 0;
      std::wstring base = type.base;
      // Adds up the methods of the ancestors until a root is reached. If A derives from IDispatch
      // and has two methods, they take slots 7 and 8; for B deriving from A, first becomes 2 + 7,
      // so its first method is slot 9. InvokeFunction uses this number as the index into the
      // virtual table, so a wrong count here would call a different method.
      for (size_t depth = 0;; ++depth) {
        if (depth > kMaxTypes) throw IdlError("interfaces derive in a circle");
        if (base == L"IUnknown") {
          first += 3;
          break;
        }
        if (base == L"IDispatch") {
          first += 7;
          break;
        }
        const TypeDef* parent = library_.Find(base);
        if (!parent || parent->kind != TKIND_INTERFACE) throw IdlError("unknown base " + ToUtf8(base));
        first += static_cast<int>(parent->functions.size());
        base = parent->base;
      }
      for (size_t i = 0; i < type.functions.size(); ++i) type.functions[i].slot = first + static_cast<int>(i);
    }
  }

  const std::wstring& text_;
  size_t pos_ = 0;
  Library library_;
  std::vector<std::wstring> pending_;
};

}  // namespace

// A linear search that returns the first match, or null. The pointer refers into types, so adding
// a type may invalidate it; Resolve searches only after the last one was added.
const TypeDef* Library::Find(const std::wstring& name) const {
  for (const TypeDef& type : types)
    if (type.name == name) return &type;
  return nullptr;
}

Library ParseIdl(const std::wstring& text) {
  return Reader(text).Read();
}

}  // namespace winsim::com::typelib

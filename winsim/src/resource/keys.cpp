// Entry names of resources: TYPE/NAME/LANG.
#include <winsim/resource.h>
#include <winsim/text.h>

#include <charconv>

namespace winsim::resource {
namespace {

// An id missing here, such as 13, has no word, and TypeText writes it as its decimal number.
const std::map<ULONG_PTR, const char*>& PredefinedTypes() {
  static const std::map<ULONG_PTR, const char*> types{
      {1, "CURSOR"},      {2, "BITMAP"},   {3, "ICON"},          {4, "MENU"},
      {5, "DIALOG"},      {6, "STRING"},   {7, "FONTDIR"},       {8, "FONT"},
      {9, "ACCELERATOR"}, {10, "RCDATA"},  {11, "MESSAGETABLE"}, {12, "GROUP_CURSOR"},
      {14, "GROUP_ICON"}, {16, "VERSION"}, {23, "HTML"},         {24, "MANIFEST"},
  };
  return types;
}

// True for a decimal number that fits a WORD: the range check refuses 99999 and the end check 12a,
// while leading zeros pass. Callers test with it first, so their std::stoul cannot throw.
bool IsNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= 0xFFFF;
}

// A text id: "#123" stands for the integer 123, anything else is upper-cased.
std::string TextId(std::string_view text) {
  // #010 becomes 10, the same text the integer 10 gives; #70000 is out of range and stays as text.
  if (text.size() > 1 && text[0] == '#' && IsNumber(text.substr(1)))
    return std::to_string(std::stoul(std::string(text.substr(1))));
  return ToUtf8(ToUpper(FromUtf8(text)));
}

std::string NameText(LPCWSTR name) {
  // An integer id is carried in the pointer value itself, so it must be caught before anything
  // reads through the pointer.
  if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return TextId(ToUtf8(name));
}

std::string TypeText(LPCWSTR type) {
  if (IS_INTRESOURCE(type)) {
    const auto id = reinterpret_cast<ULONG_PTR>(type);
    const auto found = PredefinedTypes().find(id);
    return found != PredefinedTypes().end() ? found->second : std::to_string(id);
  }
  // Both #16 and a plain 16 end as VERSION, so the text and integer forms of a predefined type
  // share one key.
  const std::string text = TextId(ToUtf8(type));
  if (IsNumber(text)) {
    const auto found = PredefinedTypes().find(std::stoul(text));
    if (found != PredefinedTypes().end()) return found->second;
  }
  return text;
}

}  // namespace

std::string Key(LPCWSTR type, LPCWSTR name, WORD language) {
  return TypeText(type) + "/" + NameText(name) + "/" + std::to_string(language);
}

// The type ends at the first slash and the language starts after the last, so a name may hold
// slashes: UI-DATA/UI/MAIN.HTM/0 has the name UI/MAIN.HTM. Any output may be null, and none is
// written on failure.
bool SplitKey(std::string_view key, std::string* type, std::string* name, WORD* language) {
  const size_t first = key.find('/');
  const size_t last = key.rfind('/');
  if (first == std::string_view::npos || first == last || first == 0 || last == first + 1) return false;
  const std::string_view lang = key.substr(last + 1);
  if (!IsNumber(lang)) return false;
  if (type) *type = std::string(key.substr(0, first));
  if (name) *name = std::string(key.substr(first + 1, last - first - 1));
  if (language) *language = static_cast<WORD>(std::stoul(std::string(lang)));
  return true;
}

// Splits and rebuilds the key, so settings/#010/00 becomes SETTINGS/10/0; empty when SplitKey
// refuses the text.
std::optional<std::string> NormalizeKey(std::string_view text) {
  std::string type, name;
  WORD language = 0;
  if (!SplitKey(text, &type, &name, &language)) return std::nullopt;
  const std::wstring wideType = FromUtf8(type);
  const std::wstring wideName = FromUtf8(name);
  return Key(wideType.c_str(), wideName.c_str(), language);
}

}  // namespace winsim::resource

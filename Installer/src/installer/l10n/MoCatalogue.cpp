/*
 * Checks the bytes of a message catalogue and turns them into a map from original text to
 * translated forms. MoCatalogueFault goes through the header, both tables and every string; the
 * constructor runs it first and can then dereference what Reader returns without testing it again.
 * Reader builds words byte by byte, which hides the file's byte order from both. Get builds a key
 * of the same shape as the stored ones and steps over NULs to the wanted form.
 */
#include "l10n/MoCatalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <winsim/text.h>

#include "l10n/Exceptions.h"

namespace GuiFramework::GetTextLocalization::_Details {
namespace {

constexpr std::uint32_t kMagic = 0x950412DE;
constexpr std::uint32_t kSwappedMagic = 0xDE120495;
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kMaxPluralForms = 256;
constexpr int kMaxPluralNesting = 16;

class Reader {
 public:
  Reader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

  // The 32-bit word at `offset`, which the caller has checked lies inside.
  std::uint32_t Word(std::uint64_t offset) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(bytes_[static_cast<std::size_t>(offset) + i]);
      // The bytes 95 04 12 DE read unswapped give 0xDE120495, which is kSwappedMagic; from then on
      // the first byte must be taken as the highest.
      value |= static_cast<std::uint32_t>(byte) << (swapped_ ? 8 * (3 - i) : 8 * i);
    }
    return value;
  }

  // The string of entry `index` of the table at `table`; nothing when it
  // passes the end of the file or lacks its NUL.
  std::optional<std::string_view> String(std::uint64_t table, std::uint64_t index) const {
    // An entry is two words, length then offset: entry 1 of a table at 28 starts at byte 36.
    const std::uint64_t entry = table + index * 8;
    const std::uint64_t length = Word(entry);
    const std::uint64_t offset = Word(entry + 4);
    // The sum is taken in 64 bits, so two large words cannot wrap to a small one. It must stay
    // below the size, not just equal it, because the closing NUL sits at offset + length.
    if (offset + length >= bytes_.size() || bytes_[static_cast<std::size_t>(offset + length)] != '\0')
      return std::nullopt;
    return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

std::optional<std::string> PluralFormsFault(std::string_view header) {
  constexpr std::string_view kName = "Plural-Forms:";
  std::size_t start = 0;
  while (start < header.size()) {
    // The last line may lack a newline; find then gives npos and the minimum falls back to the
    // header's end.
    const std::size_t end = std::min(header.find('\n', start), header.size());
    const std::string_view line = header.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kName)) continue;
    if (line.size() - kName.size() > kMaxPluralForms)
      return "its Plural-Forms passes " + std::to_string(kMaxPluralForms) + " characters";
    int depth = 0;
    for (const char c : line) {
      // Depth 16 passes and the 17th open parenthesis is refused.
      if (c == '(' && ++depth > kMaxPluralNesting)
        return "its Plural-Forms nests deeper than " + std::to_string(kMaxPluralNesting) + " levels";
      if (c == ')') --depth;
    }
  }
  return std::nullopt;
}

// The text after `key` in the header, up to the first of `ends`; nothing when the key is absent.
std::optional<std::string_view> HeaderField(std::string_view header, std::string_view key,
                                            std::string_view ends) {
  const std::size_t start = header.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = header.substr(start + key.size());
  return rest.substr(0, rest.find_first_of(ends));
}

bool IsUtf8(std::string_view charset) {
  std::string name;
  for (const char c : charset)
    if (c != '-' && c != '_') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf8";
}

}  // namespace

std::optional<std::string> MoCatalogueFault(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return "it is shorter than its header";
  const Reader native(bytes, false);
  const std::uint32_t magic = native.Word(0);
  if (magic != kMagic && magic != kSwappedMagic) return "it has no catalogue's magic number";
  const Reader reader(bytes, magic == kSwappedMagic);
  // The high half is the major revision: 0 and 1 pass, while 0x00020000 gives 2 and is refused.
  if (reader.Word(4) >> 16 > 1) return "its revision is unknown";
  const std::uint64_t count = reader.Word(8);
  const std::uint64_t originals = reader.Word(12);
  const std::uint64_t translations = reader.Word(16);
  for (const std::uint64_t table : {originals, translations})
    if (table + count * 8 > bytes.size()) return "a string table passes the end of the file";
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto original = reader.String(originals, i);
    const auto translation = reader.String(translations, i);
    if (!original || !translation) return "string " + std::to_string(i) + " passes the end of the file";
    // The entry with an empty original carries the catalogue's header as its translation.
    if (original->empty()) {
      if (auto fault = PluralFormsFault(*translation)) return fault;
    }
  }
  return std::nullopt;
}

MoCatalogue::MoCatalogue(std::string_view bytes) {
  if (const auto fault = MoCatalogueFault(bytes)) throw BadDataException(*fault);
  const Reader reader(bytes, Reader(bytes, false).Word(0) == kSwappedMagic);
  const std::uint64_t count = reader.Word(8);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Both strings were checked above. An original with a plural holds "singular\0plural": the singular is
    // its key.
    const std::string_view original = *reader.String(reader.Word(12), i);
    const std::string_view translation = *reader.String(reader.Word(16), i);
    const std::string_view key = original.substr(0, original.find('\0'));
    if (key.empty()) {
      // A header that names no character set is accepted and read as UTF-8.
      if (const auto charset = HeaderField(translation, "charset=", " \r\n;"); charset && !IsUtf8(*charset))
        throw BadDataException("its character set " + std::string(*charset) + " is not UTF-8");
      // "nplurals=2; plural=n != 1;" yields "n != 1": the search skips "nplurals=" because of its
      // "s". If Parse refuses the text, plural_ stays empty and Get falls back to the English
      // rule.
      if (const auto formula = HeaderField(translation, "plural=", "\r\n;"))
        plural_ = PluralForms::Parse(*formula);
      continue;
    }
    // The added NUL closes the last form, so the search in Get finds one after every form. Of
    // duplicate keys the first is kept.
    translations_.emplace(winsim::FromUtf8(key), winsim::FromUtf8(translation) + L'\0');
  }
}

const wchar_t* MoCatalogue::Get(const wchar_t* context, const wchar_t* id, std::optional<int> count) const {
  std::wstring key = context ? std::wstring(context) + L'\x04' : std::wstring();
  key += id;
  const auto found = translations_.find(key);
  if (found == translations_.end()) return nullptr;
  const std::wstring& forms = found->second;
  // Without a count the first form is used; a negative form index skips the loop below and gives
  // the first form too.
  const long long form = !count ? 0 : plural_ ? plural_->Form(*count) : (*count == 1 ? 0 : 1);
  std::size_t start = 0;
  for (long long i = 0; i < form; ++i) {
    start = forms.find(L'\0', start) + 1;
    // With "one\0few\0many\0", 13 characters long, form 2 starts at 4, then 8, and gives "many";
    // form 3 reaches 13 and there is no such form.
    if (start == forms.size()) return nullptr;
  }
  return forms.c_str() + start;
}

}  // namespace GuiFramework::GetTextLocalization::_Details

// A compiled message catalogue (.mo). Every offset, length and the plural
// formula of the file are checked before anything is read through them, so a
// damaged or hostile file is refused with the reason, never followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "l10n/PluralForms.h"

namespace GuiFramework::GetTextLocalization::_Details {

// What is wrong with the catalogue, or nothing when it is sound: the magic
// number in either byte order, a known revision, both string tables and every
// string (offset and length, and its closing NUL) inside the file, and a
// Plural-Forms header of at most 256 characters with parentheses nested at
// most 16 deep.
std::optional<std::string> MoCatalogueFault(std::string_view bytes);

// The translations of one catalogue of UTF-8 text, as wide text.
class MoCatalogue {
 public:
  // Reads a catalogue; throws BadDataException with the reason when it is
  // damaged or declares a character set other than UTF-8.
  explicit MoCatalogue(std::string_view bytes);

  // The translation of `id` in `context` (none when null); with a count, its
  // form for that count by the header's plural formula (English's when the
  // header has none). Null when the catalogue has no such translation. The
  // text lives as long as the catalogue.
  const wchar_t* Get(const wchar_t* context, const wchar_t* id, std::optional<int> count) const;

 private:
  // By the original text, "context\x04id" within a context; every form of the
  // translation, each closed by a NUL.
  std::unordered_map<std::wstring, std::wstring> translations_;
  std::optional<PluralForms> plural_;
};

}  // namespace GuiFramework::GetTextLocalization::_Details

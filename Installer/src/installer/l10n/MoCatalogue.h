// Checks of a compiled message catalogue (.mo) before the gettext reader sees
// it, so that no offset, length or plural formula of a damaged or hostile file
// is followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace GuiFramework::GetTextLocalization::_Details {

// What is wrong with the catalogue, or nothing when it is sound: the magic
// number in either byte order, a known revision, both string tables and every
// string (offset and length, and its closing NUL) inside the file, and a
// Plural-Forms header of at most 256 characters with parentheses nested at
// most 16 deep.
std::optional<std::string> MoCatalogueFault(std::string_view bytes);

}  // namespace GuiFramework::GetTextLocalization::_Details

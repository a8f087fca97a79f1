// Base64 text (the standard alphabet, padded) that another process sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winsim::tool {

// The bytes that `text` stands for; nothing when it is not base64: a length
// that is no multiple of 4, a character outside the alphabet (blanks and line
// ends included), or padding anywhere but as the last one or two characters.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace winsim::tool

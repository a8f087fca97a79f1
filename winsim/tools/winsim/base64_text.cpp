#include "base64_text.h"

#include <openssl/evp.h>

#include <cctype>
#include <limits>

namespace winsim::tool {

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  // OpenSSL's block decoder passes over blanks at either end and takes "="
  // inside the text for a zero: those are refused here first.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '/') return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // The block's length counts the bytes that padding stands for.
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

}  // namespace winsim::tool

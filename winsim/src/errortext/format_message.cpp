// FormatMessageW / FormatMessageA over the system message table.
#include <winsim/errortext.h>
#include <winsim/memory.h>
#include <winsim/text.h>

#include <cstring>
#include <optional>
#include <string>

#include "message_table.h"

namespace {

bool IsEnglishOrNeutral(DWORD languageId) {
  const WORD primary = static_cast<WORD>(languageId & 0x3FF);
  return languageId == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// Expands the escapes of a message for a caller that did not ask to ignore
// inserts; nothing when the message needs insert arguments.
std::optional<std::string> ExpandEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == '0') return out;
    if (next >= '1' && next <= '9') return std::nullopt;
    if (next == 'n')
      out += "\r\n";
    else if (next == 'r')
      out += '\r';
    else
      out += next;
  }
  return out;
}

// The message's text in UTF-8, or the error code of the failure.
std::optional<std::string> MessageText(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                       DWORD& error) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING) ||
      ((flags & FORMAT_MESSAGE_FROM_HMODULE) && source)) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  if (!IsEnglishOrNeutral(languageId)) {
    error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return std::nullopt;
  }
  const auto message = winsim::errortext::FindSystemMessage(messageId);
  if (!message) {
    error = ERROR_MR_MID_NOT_FOUND;
    return std::nullopt;
  }
  std::string text = std::string(*message) + "\r\n";
  if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) return text;
  auto expanded = ExpandEscapes(text);
  if (!expanded) error = ERROR_INVALID_PARAMETER;
  return expanded;
}

// Stores `text` (with its terminator) as FormatMessage does: in a buffer it
// allocates, or in the caller's buffer of `size` characters.
template <typename Char>
DWORD Store(const std::basic_string<Char>& text, DWORD flags, Char* buffer, DWORD size) {
  const size_t needed = text.size() + 1;
  Char* target = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const size_t count = needed > size ? needed : size;
    target = static_cast<Char*>(LocalAlloc(LMEM_FIXED, count * sizeof(Char)));
    if (!target) return 0;
    *reinterpret_cast<Char**>(buffer) = target;
  } else if (!buffer || size < needed) {
    SetLastError(buffer ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memcpy(target, text.c_str(), needed * sizeof(Char));
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list*) {
  DWORD error = ERROR_SUCCESS;
  const auto text = MessageText(flags, source, messageId, languageId, error);
  if (!text) {
    SetLastError(error);
    return 0;
  }
  return Store(winsim::FromUtf8(*text), flags, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list*) {
  DWORD error = ERROR_SUCCESS;
  const auto text = MessageText(flags, source, messageId, languageId, error);
  if (!text) {
    SetLastError(error);
    return 0;
  }
  return Store(*text, flags, buffer, size);
}

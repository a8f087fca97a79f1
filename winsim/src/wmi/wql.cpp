// A small tokenizer and parser of WQL SELECT statements.
#include "wql.h"

#include <cwctype>

#include <winsim/text.h>

namespace winsim::wmi {
namespace {

// Word covers keywords, names and unquoted literals alike. The parser tells them apart by where
// they stand.
enum class TokenKind { Word, Text, Symbol, End };

struct Token {
  TokenKind kind;
  std::wstring text;
};

// "-" and "." belong to words so that an unquoted -5 or 1.5 stays one token.
bool IsWordChar(wchar_t c) {
  return std::iswalnum(c) || c == L'_' || c == L'-' || c == L'.';
}

// A successful result ends with an End token, even for empty text. The parser relies on it to look
// at the current token without checking bounds.
std::optional<std::vector<Token>> Tokenize(const std::wstring& text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (std::iswspace(c)) {
      ++i;
    } else if (c == L'*' || c == L',' || c == L'=') {
      tokens.push_back({TokenKind::Symbol, std::wstring(1, c)});
      ++i;
    } else if (c == L'\'' || c == L'"') {
      std::wstring value;
      ++i;
      while (i < text.size() && text[i] != c) {
        // A backslash makes the next character literal, so 'it\'s' reads as it's, and a backslash
        // in a path has to be doubled. The other kind of quote needs no escape.
        if (text[i] == L'\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      if (i == text.size()) return std::nullopt;  // unterminated text
      ++i;
      tokens.push_back({TokenKind::Text, value});
    } else if (IsWordChar(c)) {
      size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      tokens.push_back({TokenKind::Word, text.substr(i, end - i)});
      i = end;
    } else {
      return std::nullopt;
    }
  }
  tokens.push_back({TokenKind::End, L""});
  return tokens;
}

// Reads the tokens once, left to right. Keyword, Symbol and Name move on only when they match, so
// a failed try leaves the token for the next one. No step consumes End, which keeps pos_ in range.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<Query> Parse() {
    Query query;
    if (!Keyword(L"SELECT")) return std::nullopt;
    // "*" leaves the property list empty, which is how it is told apart from a list of names.
    if (Symbol(L"*")) {
    } else {
      do {
        auto name = Name();
        if (!name) return std::nullopt;
        query.properties.push_back(*name);
      } while (Symbol(L","));
    }
    if (!Keyword(L"FROM")) return std::nullopt;
    auto className = Name();
    if (!className) return std::nullopt;
    query.className = *className;
    if (Keyword(L"WHERE")) {
      do {
        auto property = Name();
        if (!property || !Symbol(L"=")) return std::nullopt;
        const Token& value = tokens_[pos_];
        // Any word will do as a value, a number or NULL included, since its place after "="
        // already settles what it is.
        if (value.kind != TokenKind::Text && value.kind != TokenKind::Word) return std::nullopt;
        ++pos_;
        query.conditions.push_back({*property, value.text});
      } while (Keyword(L"AND"));
    }
    // Leftover tokens refuse the whole query, so an unsupported clause such as ORDER BY fails
    // instead of being ignored.
    if (tokens_[pos_].kind != TokenKind::End) return std::nullopt;
    return query;
  }

 private:
  bool Keyword(const wchar_t* word) {
    if (tokens_[pos_].kind != TokenKind::Word || !EqualsNoCase(tokens_[pos_].text, word)) return false;
    ++pos_;
    return true;
  }
  bool Symbol(const wchar_t* symbol) {
    if (tokens_[pos_].kind != TokenKind::Symbol || tokens_[pos_].text != symbol) return false;
    ++pos_;
    return true;
  }
  std::optional<std::wstring> Name() {
    const Token& token = tokens_[pos_];
    // Names start with a letter or an underscore, which rules out numbers. A Word token is never
    // empty, so its first character exists.
    if (token.kind != TokenKind::Word || !(std::iswalpha(token.text[0]) || token.text[0] == L'_'))
      return std::nullopt;
    // Without this check, SELECT FROM Win32_BaseBoard would read FROM as a property name.
    for (const wchar_t* keyword : {L"SELECT", L"FROM", L"WHERE", L"AND"})
      if (EqualsNoCase(token.text, keyword)) return std::nullopt;
    ++pos_;
    return token.text;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Query> ParseQuery(const std::wstring& text) {
  auto tokens = Tokenize(text);
  if (!tokens) return std::nullopt;
  return Parser(std::move(*tokens)).Parse();
}

}  // namespace winsim::wmi

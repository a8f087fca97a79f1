/*
 * Turns a JSON document into one fixed text and hashes it, so that signing and verifying reach the
 * same digest whatever order the members are stored in. CanonicalTextOf descends through nested
 * objects and leaves scalars to ValueTextOf; CalculateDigest passes the finished text to
 * Sha512Hex. The templates serve both the sorted and the insertion-ordered JSON type.
 */
#include "config/CanonicalText.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

template <class Json>
std::string ValueTextOf(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.template get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value.template get<std::int64_t>())));
    case nlohmann::json::value_t::number_unsigned:
      // The casts keep only the low 32 bits, so larger values wrap: 4294967295 becomes "-1" and
      // 2147483648 becomes "-2147483648".
      return std::to_string(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value.template get<std::uint64_t>())));
    case nlohmann::json::value_t::number_float: {
      // Narrowing comes before formatting and shows in the digits: 16777217.0 is written as
      // "16777216.000000".
      const float f = static_cast<float>(value.template get<double>());
      char buffer[512];
      std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
      return buffer;
    }
    case nlohmann::json::value_t::boolean:
      return value.template get<bool>() ? "true" : "false";
    default:
      return {};
  }
}

template <class Json>
std::string CanonicalTextOf(const Json& object) {
  if (!object.is_object()) throw std::invalid_argument("canonical text: the document is not an object");
  std::vector<const std::string*> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(&it.key());
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  std::string text = "{";
  for (const std::string* name : names) {
    const Json& member = *object.find(*name);
    text += *name;
    text += ':';
    if (member.is_object()) {
      text += CanonicalTextOf(member);
    } else if (member.is_array()) {
      text += '[';
      for (const Json& element : member) {
        const std::string elementText = element.is_object() ? CanonicalTextOf(element) : ValueTextOf(element);
        // An element without text leaves no trace, not even a comma: ["a", null, "", "b"] gives
        // "[a,b]".
        if (!elementText.empty()) {
          text += elementText;
          text += ',';
        }
      }
      // Closes the array over its trailing comma, or over "[" when nothing was written.
      text.back() = ']';
    } else {
      // A null member, unlike a null element, still keeps its name: {"b": null, "a": 1} gives
      // "{a:1,b:}".
      text += ValueTextOf(member);
    }
    text += ',';
  }
  // The closing brace replaces the last member's comma; an empty object has no comma to replace,
  // so the brace is appended.
  if (text == "{")
    text += '}';
  else
    text.back() = '}';
  return text;
}

std::string Sha512Hex(const std::string& text) {
  std::string digest;
  CryptoPP::SHA512 hash;
  // The encoder's flag selects upper case. Verification compares digests as strings, so a change
  // of letter case would make existing signatures fail.
  CryptoPP::StringSource(
      text, true,
      new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), true)));
  return digest;
}

}  // namespace

std::string CanonicalText(const nlohmann::json& document) {
  return CanonicalTextOf(document);
}
std::string CanonicalText(const nlohmann::ordered_json& document) {
  return CanonicalTextOf(document);
}
std::string ValueText(const nlohmann::json& value) {
  return ValueTextOf(value);
}
std::string ValueText(const nlohmann::ordered_json& value) {
  return ValueTextOf(value);
}
std::string CalculateDigest(const nlohmann::json& document) {
  return Sha512Hex(CanonicalText(document));
}
std::string CalculateDigest(const nlohmann::ordered_json& document) {
  return Sha512Hex(CanonicalText(document));
}

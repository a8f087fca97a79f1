// The text of a JSON document that its signature covers, and its digest.
//
// The canonical text is not JSON: member names sorted by bytes, names and
// string values unquoted, integers as 32-bit signed numbers, floating values at
// single precision with "%f", nulls and nested arrays inside arrays left out.
// Member order therefore does not matter. Signed documents in the field use
// exactly this text, so it must not change.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

// Throws std::invalid_argument when the document is not an object.
std::string CanonicalText(const nlohmann::json& document);
std::string CanonicalText(const nlohmann::ordered_json& document);

std::string ValueText(const nlohmann::json& value);
std::string ValueText(const nlohmann::ordered_json& value);

// SHA-512 of the canonical text, 128 upper-case hexadecimal characters.
std::string CalculateDigest(const nlohmann::json& document);
std::string CalculateDigest(const nlohmann::ordered_json& document);

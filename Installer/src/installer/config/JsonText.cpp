/*
 * Parses JSON text in two passes: a check that counts nesting levels and, for ordered documents,
 * the members of each object, then the library's parser, which builds the value. CheckNesting runs
 * first in each entry point and throws the library's own parse_error when a limit is exceeded, so
 * callers handle one kind of exception. Plain syntax errors pass the check and are thrown by the
 * parser.
 */
#include "config/JsonText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace TrelisInstaller {
namespace {

// Reads the text without building anything and throws a parse error for
// nesting beyond the limit or, when a limit is given, an object of more
// members. Other faults are left to the parser proper, which reports them with
// its own error.
class NestingCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit NestingCheck(std::size_t maxMembers) : maxMembers_(maxMembers) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // One counter for each open object, so the keys of a nested object do not count towards its
    // parent.
    members_.push_back(0);
    return Enter();
  }
  bool key(string_t&) override {
    // Repeated names count each time; with a limit of 500 the 501st key throws.
    if (++members_.back() > maxMembers_)
      throw nlohmann::json::parse_error::create(
          101, 0, "an object of more than " + std::to_string(maxMembers_) + " members", nullptr);
    return true;
  }
  bool end_object() override {
    members_.pop_back();
    return Leave();
  }
  bool start_array(std::size_t) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Ends the pass without an exception. CheckNesting ignores the result, and the parser then
    // meets the same fault.
    return false;
  }

 private:
  bool Enter() {
    // Objects and arrays count alike: level 256 passes, level 257 throws.
    if (++depth_ > kMaxJsonDepth)
      throw nlohmann::json::parse_error::create(
          101, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
    return true;
  }
  bool Leave() {
    --depth_;
    return true;
  }
  std::size_t maxMembers_;
  std::vector<std::size_t> members_;
  int depth_ = 0;
};

void CheckNesting(std::string_view text, bool strict, std::size_t maxMembers = SIZE_MAX) {
  NestingCheck check(maxMembers);
  nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, strict);
}

}  // namespace

nlohmann::json ParseJson(std::string_view text) {
  CheckNesting(text, true);
  return nlohmann::json::parse(text);
}

nlohmann::ordered_json ParseOrderedJson(std::string_view text) {
  CheckNesting(text, true, kMaxOrderedMembers);
  return nlohmann::ordered_json::parse(text);
}

nlohmann::json ParseFirstJsonValue(std::string_view text) {
  CheckNesting(text, false);
  nlohmann::json document;
  // Reading from a stream stops after the first value, whereas json::parse refuses trailing text.
  std::istringstream stream{std::string(text)};
  stream >> document;
  return document;
}

}  // namespace TrelisInstaller

// The validation half of JsonSettingsManager: the description walk, the
// warnings on undescribed members, the rules, and loading from files.
#include <nlohmann/json.hpp>

#include <exception>

#include <winsim/text.h>

#include "config/JsonSettingsManager.h"
#include "config/SettingsFile.h"

using nlohmann::json;
using TrelisInstaller::FileExists;
using TrelisInstaller::JsonLoad;
using TrelisInstaller::LoadJsonFile;

namespace {

using Messages = std::vector<std::string>;

// The "t" of a descriptor. It decides what "v" holds: the member descriptions for Object, the item
// descriptors for List, the allowed values for OneOf, and a required value or null for String and
// Integer.
enum NodeType { Object = 0, String = 1, Flag = 2, Integer = 3, OneOf = 4, List = 5 };

// "a" and "b" give "a.b"; at the root the path is empty and the name stands alone.
std::string MemberPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::string Absent(const std::string& path) {
  return "Error. \"" + path + "\" - is absent";
}

// Quotes and joins the values: "a" and 2 give `"a" ,"2"`. Each value adds a trailing space and
// comma, and the last pair is cut off at the end.
std::string ListText(const json& values) {
  std::string text;
  for (const json& value : values) {
    std::string element;
    if (value.is_string())
      element = value.get<std::string>();
    else if (value.is_number_unsigned())
      element = std::to_string(value.get<std::uint64_t>());
    else if (value.is_number())
      element = std::to_string(value.get<std::int64_t>());
    text += "\"" + element + "\" ,";
  }
  if (text.size() >= 2) text.erase(text.size() - 2);
  return text;
}

// A descriptor whose type is not a number: ends the whole check, unlike the
// errors of one member's check.
class DescriptorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Records the one message that says what the member should have been.
void ReportTypeError(json& descriptor, Messages& messages, const std::string& path) {
  const json& t = descriptor["t"];
  // DescriptorError is not a json::exception, so the catch in CheckDescription lets it through and
  // the whole validation ends.
  if (!t.is_number())
    throw DescriptorError("node type must be a number, but is " + std::string(t.type_name()));
  const int type = t.get<int>();
  const json& v = descriptor["v"];
  const std::string prefix = "Error. \"" + path + "\" - ";
  switch (type) {
    case Object:
      messages.push_back(prefix + "should be object");
      return;
    case String:
      messages.push_back(prefix + "should be string" + (v.is_null() ? "" : " = " + v.dump()));
      return;
    case Flag:
      messages.push_back(prefix + "should be 1 or 0");
      return;
    case Integer:
      messages.push_back(prefix + "should be integer" + (v.is_null() ? "" : " = " + v.dump()));
      return;
    case OneOf:
      if (v.is_array()) {
        messages.push_back(prefix + "should be one of [" + ListText(v) + "]");
        return;
      }
      break;
    default:
      break;
  }
  // An unknown type number, or a OneOf whose "v" is not an array, has no wording of its own; the
  // message is the bare path.
  messages.push_back(path);
}

// -1 matches no NodeType, so a member with such a descriptor fails in the default case of
// CheckDescription.
int TypeOf(const json& t) {
  return t.is_number() ? t.get<int>() : -1;
}

// Only the number 1 makes an item optional; the boolean true, or the null of a missing member,
// leaves it required.
bool IsOptional(const json& optional) {
  return optional.is_number_integer() && optional == 1;
}

bool CheckDescription(json& description, const json& value, Messages& messages, const std::string& path,
                      bool insideList);

// A list of described items: every required item descriptor must be met by a
// distinct element, tried in order.
bool CheckList(json& itemDescriptors, const json& list, Messages& messages, const std::string& path,
               bool insideList) {
  bool ok = true;
  // A working copy that loses each matched element, so that one element cannot satisfy two
  // descriptors. With descriptors A, B and elements b, a, A takes index 1 and B then finds b at
  // index 0.
  json remaining = list;
  size_t j = 0;
  for (json& item : itemDescriptors) {
    // The index counts descriptors, not list elements: "items[1]" in a message means the second
    // item descriptor, wherever its element stands.
    const std::string itemPath = path + "[" + std::to_string(j++) + "]";
    bool found = false;
    size_t index = 0;
    for (const json& element : remaining) {
      // A trial match runs with insideList set, so members missing directly from a candidate leave
      // no message. Whether to report is decided below, once no element has fitted.
      if (CheckDescription(item["v"], element, messages, itemPath, true)) {
        found = true;
        break;
      }
      ++index;
    }
    if (found) {
      remaining.erase(index);
      continue;
    }
    if (IsOptional(item["optional"])) continue;
    ok = false;
    if (insideList) continue;
    // An object item gets one message for each member it describes, such as "items[0].name"; an
    // item of another type gets a single message.
    if (item["t"] == 0) {
      for (auto& [name, descriptor] : item["v"].items())
        ReportTypeError(descriptor, messages, itemPath + "." + name);
    } else {
      ReportTypeError(item, messages, itemPath);
    }
  }
  return ok;
}

// Walks the described members in key order and goes on after a failure, so that one call gathers
// the errors of several members. A described member that is missing fails the check. With
// insideList, failures at this level stay silent and only the result counts. Lists go through
// CheckList, which calls back here for each candidate element.
bool CheckDescription(json& description, const json& value, Messages& messages, const std::string& path,
                      bool insideList) {
  // A null or plain "v" describes no members and accepts whatever it is given, so a list item with
  // such a "v" takes the first element that remains.
  if (!description.is_object()) return true;
  bool ok = true;
  for (auto& [name, descriptor] : description.items()) {
    const std::string memberPath = MemberPath(path, name);
    // Without an object to look in, each described member counts as absent.
    if (!value.is_object()) {
      if (!insideList) {
        messages.push_back(Absent(memberPath));
        ReportTypeError(descriptor, messages, memberPath);
      }
      ok = false;
      continue;
    }
    const auto found = value.find(name);
    if (found == value.end()) {
      if (!insideList) messages.push_back(Absent(memberPath));
      ok = false;
      continue;
    }
    const json& member = *found;
    try {
      const int type = TypeOf(descriptor["t"]);
      json& v = descriptor["v"];
      bool passes = false;
      switch (type) {
        case Object:
          passes = member.is_object() && CheckDescription(v, member, messages, memberPath, false);
          break;
        case String:
          // A null "v" leaves the content open; otherwise the member must equal it. Integer below
          // works the same way.
          passes = member.is_string() && (v.is_null() || member == v);
          break;
        case Flag:
          // JSON true and false are not numbers and fail here.
          passes = member.is_number_integer() && (member == 0 || member == 1);
          break;
        case Integer:
          passes = member.is_number_integer() && (v.is_null() || member == v);
          break;
        case OneOf:
          if (v.is_array())
            passes = std::find(v.begin(), v.end(), member) != v.end();
          else
            passes = !v.is_null() && member == v;
          break;
        case List:
          // CheckList records its own messages, so `continue` moves on to the next member, past
          // the report below.
          if (!CheckList(v, member, messages, memberPath, insideList)) ok = false;
          continue;
        default:
          break;
      }
      if (!passes) {
        ok = false;
        // An object gets no message here; under an Object descriptor the nested walk has already
        // recorded what failed inside it.
        if (!member.is_object() && !insideList) ReportTypeError(descriptor, messages, memberPath);
      }
    } catch (const json::exception&) {
      // Reached when the library refuses an access, for example CheckList's erase by index when
      // the member is a plain value instead of an array.
      ok = false;
      if (!insideList) ReportTypeError(descriptor, messages, memberPath);
    }
  }
  return ok;
}

std::string UnknownWarning(const json& value, const std::string& path) {
  return std::string("Warning. Unknown ") + (value.is_object() ? "node" : "value") + " \"" + path + "\" ";
}

// Warns about members and elements that the description does not name. With
// `mismatch`, also notes whether the value differs from what the description
// requires (used to match list elements to item descriptors). Matched item
// descriptors are removed from the description.
void ReportUndescribedMembers(json& description, const json& value, Messages& messages,
                              const std::string& path, bool* mismatch) {
  try {
    if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) {
        const json& element = value[i];
        const std::string elementPath =
            path.empty() ? std::to_string(i) : path + "[" + std::to_string(i) + "]";
        bool matched = false;
        for (auto it = description.begin(); it != description.end(); ++it) {
          // Each trial has its own flag, so a descriptor that does not fit affects neither the
          // next trial nor the caller's `mismatch`.
          bool elementMismatch = false;
          ReportUndescribedMembers((*it)["v"], element, messages, elementPath, &elementMismatch);
          if (!elementMismatch) {
            // A descriptor serves one element. Erasing it invalidates `it`, hence the break. With
            // two descriptors and three matching elements, the third finds the description empty
            // and gets no warning.
            description.erase(it);
            matched = true;
            break;
          }
        }
        if (!matched && !description.empty()) messages.push_back(UnknownWarning(element, elementPath));
      }
      return;
    }
    if (value.is_object()) {
      for (const auto& [name, member] : value.items()) {
        if (name.empty()) {
          if (mismatch && !*mismatch) *mismatch = value != description;
          return;
        }
        const std::string memberPath = MemberPath(path, name);
        if (description.is_object() && description.contains(name)) {
          // `mismatch` is handed down, so a difference at a deeper level counts against the whole
          // list element being matched.
          ReportUndescribedMembers(description[name]["v"], member, messages, memberPath, mismatch);
        } else {
          if (mismatch) *mismatch = true;
          messages.push_back(UnknownWarning(member, memberPath));
        }
      }
      return;
    }
    // A null value does not count as a difference, and a flag that is already set stays set.
    if (!value.is_null() && mismatch && !*mismatch) *mismatch = value != description;
  } catch (const std::exception&) {
    // An undescribed-member walk only warns; a malformed level ends quietly.
  }
}

// "a.b" gives "a" and "b", and a text without dots gives itself. Two dots in a row give an empty
// name between them.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// The value at a dotted path; a missing member reads as null. Throws when the
// walk passes through a value that is neither an object nor null.
json ValueAt(const json& document, const std::string& path) {
  const json* current = &document;
  static const json null;
  for (const std::string& name : SplitPath(path)) {
    if (current->is_null()) return null;
    if (!current->is_object()) throw std::invalid_argument("rule path \"" + path + "\" crosses a value");
    const auto found = current->find(name);
    // A missing member leaves `current` at the shared null, and the next step returns it. A rule
    // can therefore expect null for something absent at any depth.
    current = found == current->end() ? &null : &*found;
  }
  return *current;
}

// Also false when the rule is not an object, because find() then returns end().
bool IsUsable(const json& rule, const char* member) {
  const auto found = rule.find(member);
  return found != rule.end() && !found->is_null() && !found->empty();
}

// A rule applies when all its conditions hold, and then all its "shouldBe" values must hold too.
// With conditions {"a.b": 1} and shouldBe {"c": 2}, settings with a.b = 1 and c = 3 fail, while
// a.b = 0 leaves the rule aside. A failing rule is recorded once, in full, and the later rules are
// still checked. Rules that are not an array count as none.
bool ProcessRules(const json& rules, const json& settings, Messages& messages) {
  if (!rules.is_array()) return true;
  bool failed = false;
  for (const json& rule : rules) {
    try {
      if (!IsUsable(rule, "conditions") || !IsUsable(rule, "shouldBe")) continue;
      bool applies = true;
      for (const auto& [path, expected] : rule.at("conditions").items()) {
        if (ValueAt(settings, path) != expected) {
          applies = false;
          break;
        }
      }
      if (!applies) continue;
      for (const auto& [path, expected] : rule.at("shouldBe").items()) {
        if (ValueAt(settings, path) != expected) {
          failed = true;
          messages.push_back("Rule processing failed:\n " + rule.dump(4));
          break;
        }
      }
    } catch (const std::exception&) {
      // A rule that cannot be evaluated is skipped.
    }
  }
  return !failed;
}

std::string FileMessage(const std::string& path, const char* what) {
  return "Error. File \"" + path + "\" " + what;
}

}  // namespace

bool JsonSettingsManager::Validate(const json& settings, json& validator) {
  messages.clear();
  json& description = validator["description"];
  const bool ok = CheckDescription(description, settings, messages, "", false);
  // Has to follow CheckDescription, because it removes item descriptors that the check needs. It
  // runs after a failed check too, and its warnings do not change the result.
  ReportUndescribedMembers(description, settings, messages, "", nullptr);
  if (!ok) return false;
  return ProcessRules(validator["rules"], settings, messages);
}

bool JsonSettingsManager::ValidateFiles(const std::wstring& settingsPath, const std::wstring& validatorPath) {
  messages.clear();
  const std::string settingsName = winsim::ToUtf8(settingsPath);
  const std::string validatorName = winsim::ToUtf8(validatorPath);
  // A missing file is only noted here; the load below decides whether to stop, so one file can
  // leave two messages.
  if (!FileExists(settingsPath)) messages.push_back(FileMessage(settingsName, "does not exist."));
  if (!FileExists(validatorPath)) messages.push_back(FileMessage(validatorName, "does not exist."));

  json settings;
  switch (LoadJsonFile(settingsPath, settings)) {
    case JsonLoad::CannotOpen:
      messages.push_back(FileMessage(settingsName, "can not be opened."));
      return false;
    case JsonLoad::NotJson:
      messages.push_back(FileMessage(settingsName, "content doesn't correspond to json format."));
      return false;
    case JsonLoad::Ok:
      break;
  }
  json validator;
  const JsonLoad loaded = LoadJsonFile(validatorPath, validator);
  if (loaded == JsonLoad::CannotOpen) {
    messages.push_back(FileMessage(validatorName, "can not be opened."));
    return false;
  }
  try {
    // Thrown inside the try so that a validator that does not parse and one that makes Validate
    // throw end in the same message.
    if (loaded == JsonLoad::NotJson) throw std::runtime_error("validator.json does not parse");
    return Validate(settings, validator);
  } catch (const std::exception&) {
    messages.push_back("Error. File validator.json content doesn't correspond to json format.");
    return false;
  }
}

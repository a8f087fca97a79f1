/*
 * Runs settings documents against validators and pins the exact messages and their order. A
 * validator's description gives a member a type t and an expected value v; members it does not
 * describe draw warnings, which leave the result true, while errors make it false. Description
 * errors come first, then the warnings, and the rules are checked after that if the description
 * passed. The messages of a validation replace those of the one before. The file tests add loading
 * from disk on a simulated machine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include <winsim/testing/machine_test.h>

#include "config/JsonSettingsManager.h"
#include "config/JsonSettingsManagerImpl.h"

using nlohmann::json;
using ::testing::ElementsAreArray;
using Texts = std::vector<std::string>;

namespace {

// A file that is missing leaves the stream with nothing to read, and the parser throws on it.
json ResourceFile(const char* name) {
  std::ifstream in(std::string(QUORVEL_RESOURCES) + "/" + name);
  return json::parse(in);
}

// Warnings that the shipped configuration draws for members the rules do not describe.
const std::string kEmbedded = R"(Warning. Unknown value "installerSettings.embedded" )";
// The blank before the closing parenthesis is part of the message. Warnings come in member-name
// order: embedded, installComponents, show.
const std::string kFeatures = R"(Warning. Unknown node "installerSettings.installComponents.features" )";
const std::string kChromeOffer = R"(Warning. Unknown value "installerSettings.show.window.chrome_offer" )";

struct ShippedRulesCase {
  const char* name;
  const char* pointer;  // member of installerSettings to change
  const char* value;    // JSON text; nullptr removes the member
  bool valid;
  std::vector<std::string> messages;
};

// A flag must be the integer 1 or 0: true and 1.0 fail although 1.0 equals 1 as a number. When
// /shortcut is a text, one error stands for the whole object, but an object without desktop gets
// an error for that member.
TEST(JsonValidationTest, ShippedRulesOnTheShippedConfiguration) {
  // In the button cases an element that does not match warns and leaves the result true, with its
  // unknown member reported before the element itself. Once the first element matches, a second
  // one that does not match draws no warning.
  const ShippedRulesCase cases[] = {
      {"unchanged", "", nullptr, true, {kEmbedded, kFeatures, kChromeOffer}},
      {"window size",
       "/ui/windowSize",
       R"("large")",
       false,
       {R"(Error. "installerSettings.ui.windowSize" - should be one of ["small" ,"regular"])", kEmbedded,
        kFeatures, kChromeOffer}},
      {"source priority",
       "/updates/sourcePriorityForMSIs",
       "5",
       false,
       {R"(Error. "installerSettings.updates.sourcePriorityForMSIs" - should be one of ["server" ,"fileSystem"])",
        kEmbedded, kFeatures, kChromeOffer}},
      {"flag true",
       "/shortcut/desktop",
       "true",
       false,
       {R"(Error. "installerSettings.shortcut.desktop" - should be 1 or 0)", kEmbedded, kFeatures,
        kChromeOffer}},
      {"flag 2",
       "/runApplication",
       "2",
       false,
       {R"(Error. "installerSettings.runApplication" - should be 1 or 0)", kEmbedded, kFeatures,
        kChromeOffer}},
      {"flag 1.0",
       "/shortcut/desktop",
       "1.0",
       false,
       {R"(Error. "installerSettings.shortcut.desktop" - should be 1 or 0)", kEmbedded, kFeatures,
        kChromeOffer}},
      {"flag 0", "/shortcut/desktop", "0", true, {kEmbedded, kFeatures, kChromeOffer}},
      {"missing flag",
       "/shortcut/desktop",
       nullptr,
       false,
       {R"(Error. "installerSettings.shortcut.desktop" - is absent)", kEmbedded, kFeatures, kChromeOffer}},
      {"object as text",
       "/shortcut",
       R"("yes")",
       false,
       {R"(Error. "installerSettings.shortcut" - should be object)", kEmbedded, kFeatures, kChromeOffer}},
      {"object missing a member",
       "/shortcut",
       R"({"quickLaunch": 1})",
       false,
       {R"(Error. "installerSettings.shortcut.desktop" - is absent)", kEmbedded, kFeatures, kChromeOffer}},
      {"no buttons", "/ui/hide/buttons", "[]", true, {kEmbedded, kFeatures, kChromeOffer}},
      {"other button",
       "/ui/hide/buttons",
       R"([{"name": "close", "view": "installView"}])",
       true,
       {kEmbedded, kFeatures, kChromeOffer,
        R"(Warning. Unknown node "installerSettings.ui.hide.buttons[0]" )"}},
      {"button with an extra member",
       "/ui/hide/buttons",
       R"([{"name": "cancel", "view": "installView", "size": 1}])",
       true,
       {kEmbedded, kFeatures, kChromeOffer,
        R"(Warning. Unknown value "installerSettings.ui.hide.buttons[0].size" )",
        R"(Warning. Unknown node "installerSettings.ui.hide.buttons[0]" )"}},
      {"second button after a match",
       "/ui/hide/buttons",
       R"([{"name": "cancel", "view": "installView"}, {"name": "close"}])",
       true,
       {kEmbedded, kFeatures, kChromeOffer}},
      {"extra member",
       "/extraFlag",
       "1",
       true,
       {kEmbedded, R"(Warning. Unknown value "installerSettings.extraFlag" )", kFeatures, kChromeOffer}},
  };
  const json configuration = ResourceFile("app-config.json");
  for (const auto& c : cases) {
    json installerSettings = configuration["installerSettings"];
    if (*c.pointer) {
      const json::json_pointer pointer(c.pointer);
      // Assigning through a pointer creates a member that is not there, which the extraFlag case
      // needs; a null value removes the member through its parent.
      if (c.value)
        installerSettings[pointer] = json::parse(c.value);
      else
        installerSettings[pointer.parent_pointer()].erase(pointer.back());
    }
    // Loaded afresh so that nothing a run may leave in the validator reaches the next case.
    json validator = ResourceFile("validator.json");
    JsonSettingsManager manager;
    // The wrapping object gives the paths in the messages their installerSettings prefix.
    EXPECT_EQ(manager.Validate({{"installerSettings", installerSettings}}, validator), c.valid) << c.name;
    EXPECT_THAT(manager.messages, ElementsAreArray(c.messages)) << c.name;
  }
}

struct SmallCase {
  const char* name;
  const char* validator;
  const char* settings;
  bool valid;
  std::vector<std::string> messages;
};

// The types in use are 0 for an object, 1 for a string, 2 for a flag, 3 for an integer, 4 for one
// of the values in v and 5 for a list with a required item. A type of 3.7 is cut to 3, and an
// unknown one such as 9 gives an error that is just the path. So does type 4 when v is a single
// value that does not match.
TEST(JsonValidationTest, MessagesOfEveryNodeType) {
  // The largest unsigned 64-bit number still passes as an integer, while 7.0 does not pass for 7.
  // A member missing from a required list item gets its type's message, as view does in l[0], but
  // one level deeper it reads as absent, as k does in l[0].o.
  const SmallCase cases[] = {
      {"type messages",
       R"({"description": {"s": {"t": 1}, "sv": {"t": 1, "v": "x"}, "i": {"t": 3}, "iv": {"t": 3, "v": 7},
           "o": {"t": 4, "v": "single"}, "z": {"t": 9}, "f": {"t": 3.7, "v": 7}}})",
       R"({"s": 1, "sv": "y", "i": "1", "iv": 8, "o": "other", "z": 1, "f": 7.0})",
       false,
       {R"(Error. "f" - should be integer = 7)", R"(Error. "i" - should be integer)",
        R"(Error. "iv" - should be integer = 7)", "o", R"(Error. "s" - should be string)",
        R"(Error. "sv" - should be string = "x")", "z"}},
      {"values that pass",
       R"({"description": {"sv": {"t": 1, "v": "x"}, "iv": {"t": 3, "v": 7}, "u": {"t": 3}, "o": {"t": 4, "v": "one"},
           "l": {"t": 4, "v": [1, "a"]}}})",
       R"({"sv": "x", "iv": 7, "u": 18446744073709551615, "o": "one", "l": 1})",
       true,
       {}},
      {"not an object at all",
       R"({"description": {"a": {"t": 0, "v": {"b": {"t": 2}, "c": {"t": 1}}}}})",
       R"({"a": [1]})",
       false,
       {R"(Error. "a" - should be object)", R"(Warning. Unknown value "a[0]" )"}},
      {"member of a non-object",
       R"({"description": {"a": {"t": 0, "v": {"b": {"t": 3, "v": 1}}}}})",
       R"(5)",
       false,
       {R"(Error. "a" - is absent)", R"(Error. "a" - should be object)"}},
      {"required item missing",
       R"({"description": {"l": {"t": 5, "v": [{"t": 0, "v": {"name": {"t": 1, "v": "a"}, "view": {"t": 1, "v": "b"}}}]}}})",
       R"({"l": [{"name": "c"}]})",
       false,
       {R"(Error. "l[0].name" - should be string = "a")", R"(Error. "l[0].view" - should be string = "b")",
        R"(Warning. Unknown node "l[0]" )"}},
      {"required item of another type missing",
       R"({"description": {"l": {"t": 5, "v": [{"t": 1, "v": {"name": {"t": 1}}}]}}})",
       R"({"l": []})",
       false,
       {R"(Error. "l[0]" - should be string = {"name":{"t":1}})"}},
      {"list that is not an array",
       R"({"description": {"l": {"t": 5, "v": [{"t": 0}]}}})",
       R"({"l": {"x": 1}})",
       false,
       {"l", R"(Warning. Unknown value "l.x" )"}},
      {"nested object inside an item reports its members",
       R"({"description": {"l": {"t": 5, "v": [{"t": 0, "v": {"o": {"t": 0, "v": {"k": {"t": 2}}}}}]}}})",
       R"({"l": [{"o": {}}]})",
       false,
       {R"(Error. "l[0].o.k" - is absent)", R"(Error. "l[0].o" - should be object)"}},
      {"no description and no rules", R"({})", R"({"a": 1})", true, {R"(Warning. Unknown value "a" )"}},
      {"elements of a top-level array",
       R"({"description": [{"v": 1}]})",
       R"([2, 1])",
       true,
       {R"(Warning. Unknown value "0" )"}},
  };
  for (const auto& c : cases) {
    json validator = json::parse(c.validator);
    JsonSettingsManager manager;
    EXPECT_EQ(manager.Validate(json::parse(c.settings), validator), c.valid) << c.name;
    EXPECT_THAT(manager.messages, ElementsAreArray(c.messages)) << c.name;
  }
}

// Just the first rule fails: a.b is 1 and c is 5, not 2. A condition on a missing member, or on a
// path through the number c, does not hold, and neither does an empty or absent set of conditions;
// c would otherwise break the 4 that those last rules ask for.
TEST(JsonValidationTest, Rules) {
  json validator = json::parse(R"({"description": {"a": {"t": 0}, "c": {"t": 3}}, "rules": [
      {"conditions": {"a.b": 1}, "shouldBe": {"c": 2}},
      {"conditions": {"x": 1}, "shouldBe": {"c": 3}},
      {"conditions": {"m.n": null}, "shouldBe": {"c": 5}},
      {"conditions": {"c.d": 1}, "shouldBe": {"c": 4}},
      {"conditions": {}, "shouldBe": {"c": 4}},
      {"shouldBe": {"c": 4}}]})");
  JsonSettingsManager manager;
  EXPECT_FALSE(manager.Validate(json::parse(R"({"a": {"b": 1}, "c": 5})"), validator));
  // The message holds the rule itself, indented by four blanks, so the reader can see which one
  // failed.
  const std::string rule =
      "Rule processing failed:\n {\n    \"conditions\": {\n        \"a.b\": 1\n    },\n"
      "    \"shouldBe\": {\n        \"c\": 2\n    }\n}";
  EXPECT_THAT(manager.messages, ElementsAreArray(Texts{R"(Warning. Unknown value "a.b" )", rule}));

  // With a at 2 the condition does not hold, so the absent b is no failure.
  json validator2 = json::parse(R"({"rules": [{"conditions": {"a": 1}, "shouldBe": {"b": 1}}]})");
  EXPECT_TRUE(manager.Validate(json::parse(R"({"a": 2})"), validator2));
  // Rules are not evaluated when the description fails.
  json validator3 = json::parse(
      R"({"description": {"z": {"t": 2}}, "rules": [{"conditions": {"a": 1}, "shouldBe": {"b": 1}}]})");
  EXPECT_FALSE(manager.Validate(json::parse(R"({"a": 1, "z": 1.5})"), validator3));
  // The error for z and the warning for the undescribed a; the rule, which a at 1 would set off,
  // adds nothing.
  EXPECT_EQ(manager.messages.size(), 2u);
  EXPECT_EQ(manager.messages[0], R"(Error. "z" - should be 1 or 0)");
}

// A validator of the wrong shape is an error in the validator, not in the settings, so it throws
// instead of giving false and a message. A t that is no number throws at a nested level too.
TEST(JsonValidationTest, MalformedValidatorsThrow) {
  JsonSettingsManager manager;
  json notAnObject = json::array();
  EXPECT_ANY_THROW(manager.Validate(json::object(), notAnObject));
  json badType = json::parse(R"({"description": {"a": {"t": "1"}}})");
  EXPECT_ANY_THROW(manager.Validate(json::parse(R"({"a": 1})"), badType));
  json nestedBadType = json::parse(R"({"description": {"a": {"t": 0, "v": {"b": {"t": null}}}}})");
  EXPECT_ANY_THROW(manager.Validate(json::parse(R"({"a": {"b": 1}})"), nestedBadType));
}

class ValidateFilesTest : public winsim::testing::MachineTest {
 protected:
  JsonSettingsManager manager;
};

TEST_F(ValidateFilesTest, LoadsBothFiles) {
  WriteFile(L"C:\\cfg\\settings.json", R"({"a": 1})");
  WriteFile(L"C:\\cfg\\validator.json", R"({"description": {"a": {"t": 2}}})");
  WriteFile(L"C:\\cfg\\broken.json", "{");
  EXPECT_TRUE(manager.ValidateFiles(L"C:\\cfg\\settings.json", L"C:\\cfg\\validator.json"));
  EXPECT_TRUE(manager.messages.empty());

  EXPECT_FALSE(manager.ValidateFiles(L"C:\\cfg\\missing.json", L"C:\\cfg\\validator.json"));
  // A missing file gives two messages: that it does not exist, then that it cannot be opened.
  EXPECT_THAT(manager.messages,
              ElementsAreArray(Texts{R"(Error. File "C:\cfg\missing.json" does not exist.)",
                                     R"(Error. File "C:\cfg\missing.json" can not be opened.)"}));

  EXPECT_FALSE(manager.ValidateFiles(L"C:\\cfg\\broken.json", L"C:\\cfg\\validator.json"));
  EXPECT_THAT(manager.messages,
              ElementsAreArray(
                  Texts{R"(Error. File "C:\cfg\broken.json" content doesn't correspond to json format.)"}));

  EXPECT_FALSE(manager.ValidateFiles(L"C:\\cfg\\settings.json", L"C:\\cfg\\broken.json"));
  // A malformed validator is called validator.json whatever its path was, unlike a missing one,
  // which is named by its path.
  EXPECT_THAT(
      manager.messages,
      ElementsAreArray(Texts{"Error. File validator.json content doesn't correspond to json format."}));

  EXPECT_FALSE(manager.ValidateFiles(L"C:\\cfg\\settings.json", L"C:\\cfg\\none.json"));
  EXPECT_THAT(manager.messages,
              ElementsAreArray(Texts{R"(Error. File "C:\cfg\none.json" does not exist.)",
                                     R"(Error. File "C:\cfg\none.json" can not be opened.)"}));
}

TEST_F(ValidateFilesTest, InstallerRulesNeedTheExecutablesValidator) {
  // This test program carries no resources, so no embedded validator.json either.
  TrelisInstaller::JsonSettingsManagerImpl impl;
  // Without rules to check against the result is false, so settings do not pass unchecked.
  EXPECT_FALSE(impl.ValidateInstallerSettings(json{{"installerSettings", json::object()}}));
  EXPECT_THAT(impl.messages, ElementsAreArray(Texts{"Error. Installer cannot load validator.json."}));

  WriteFile(L"C:\\cfg\\broken.json", "[");
  // The document's own error is reported here, and not the missing validator, so a broken document
  // is noticed even when no rules can be loaded.
  EXPECT_FALSE(impl.ValidateFile(L"C:\\cfg\\broken.json"));
  EXPECT_THAT(impl.messages,
              ElementsAreArray(
                  Texts{R"(Error. File "C:\cfg\broken.json" content doesn't correspond to json format.)"}));
  EXPECT_FALSE(impl.ValidateFile(L"C:\\cfg\\missing.json"));
  EXPECT_THAT(impl.messages,
              ElementsAreArray(Texts{R"(Error. File "C:\cfg\missing.json" does not exist.)",
                                     R"(Error. File "C:\cfg\missing.json" can not be opened.)"}));
}

}  // namespace

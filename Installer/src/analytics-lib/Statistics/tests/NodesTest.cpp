#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include "JsonKeys.h"
#include "Statistics/EventNode.h"
#include "Statistics/InstallationId.h"
#include "Statistics/InstallerMode.h"
#include "Statistics/ListNodes.h"
#include "Statistics/SetupNodes.h"

namespace AnalyticsLib {
namespace {

bool IsTimeText(const Json& value) {
  return value.is_string() &&
         boost::regex_match(value.get<std::string>(), boost::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"));
}

TEST(InstallerModeTest, NamesOfTheModes) {
  const std::pair<InstallerMode, const char*> cases[] = {
      {0, "undefined"},
      {1, "welcome"},
      {3, "silent install"},
      {4, "install module or modules from app"},
      {13, "update installer prepare"},
      {16, "error"},
      {17, "undefined"},
      {-1, "undefined"},
  };
  for (const auto& [mode, name] : cases) EXPECT_EQ(InstallerModeName(mode), name) << mode;
}

// Each node class with its arguments, and the member names it writes.
TEST(NodesTest, MembersInOrderAndOnlyWhenTheyHoldSomething) {
  const struct {
    NodePtr node;
    const char* name;
    std::vector<std::string> keys;
  } cases[] = {
      {std::make_shared<Application>(L""), "application", {"name"}},
      {std::make_shared<Application>(L"20.1.0.5"), "application", {"build", "name"}},
      {std::make_shared<ThankYou>(L""), "thankYou", {"eventTime", "url"}},
      {std::make_shared<AppOpen>("app", true, "failed"), "appOpen", {"eventTime", "name", "status"}},
      {std::make_shared<AppOpen>("app", false, ""), "appOpen", {"eventTime", "name", "status"}},
      {std::make_shared<AppOpen>("app", false, "failed"),
       "appOpen",
       {"eventTime", "name", "status", "error"}},
      {std::make_shared<InstallerError>(L"d", 8),
       "installerError",
       {"eventTime", "errorCode", "description", "exitCode", "exitCodeDesc"}},
      {std::make_shared<Cancel>("welcome.htm", "close"), "cancel", {"eventTime", "step", "reason"}},
      {std::make_shared<Upgrade>(L"", L"c", L"i", L"p", L""),
       "upgrade",
       {"prev-installationId", "prev-configId", "prev-params"}},
      {std::make_shared<Upgrade>(L"Quorvel 2021", L"c", L"i", L"p", L"ok"),
       "upgrade",
       {"product", "prev-installationId", "prev-configId", "prev-params", "status"}},
      {std::make_shared<DownloadItemModule>(L"main", L"success", 1, 2, 3, L"l", L"v", 100, L"", 0),
       "module",
       {"name", "status", "timeSec", "fileSizeB", "speedBPerSec", "link", "eventTime", "version",
        "progress"}},
      {std::make_shared<DownloadItemModule>(L"main", L"fail", 1, 2, 3, L"l", L"v", 5, L"e", -7),
       "module",
       {"name", "status", "timeSec", "fileSizeB", "speedBPerSec", "link", "eventTime", "version", "progress",
        "error", "errorCode"}},
      {std::make_shared<DownloadItemExternalApp>(L"x", L"success", 1, 2, 3, L"l"),
       "externalApp",
       {"name", "status", "timeSec", "fileSizeB", "speedBPerSec", "link", "eventTime"}},
      {std::make_shared<InstallItemModule>(L"main", L"main.msi", L"1.2.3.4", L"", L"success", 5, 100, L"", 0),
       "module",
       {"name", "fileName", "version", "status", "timeSec", "progress", "eventTime"}},
      {std::make_shared<InstallItemModule>(L"main", L"m.msi", L"1.2.3.4", L"{U}", L"fail", 5, 40, L"e", 1603),
       "module",
       {"name", "fileName", "version", "upgradeCode", "status", "timeSec", "progress", "error", "errorCode",
        "eventTime"}},
      {std::make_shared<UninstallItemModule>(L"main", L"1.0", L"{U}", L"{P}", L""),
       "module",
       {"name", "version", "upgradeCode", "productCode", "eventTime"}},
      {std::make_shared<UninstallItemModule>(L"main", L"1.0", L"{U}", L"{P}", L"Quorvel 2019"),
       "module",
       {"product", "name", "version", "upgradeCode", "productCode", "eventTime"}},
      {std::make_shared<OfferItem>("o", "p", "Accepted", L""),
       "monetizationItem",
       {"name", "partnerId", "status", "eventTime"}},
      {std::make_shared<OptionItemInfo>(0, "desktop", ""), "optionItem", {"type", "name"}},
      {std::make_shared<Click>("welcome", "#next", "", 0, "", ""), "click", {"view", "src", "eventTime"}},
      {std::make_shared<Click>("welcome", "#next", "button", 3, "eula", "https://x"),
       "click",
       {"view", "src", "ctrl", "linkId", "linkName", "url", "eventTime"}},
      {std::make_shared<Installation>(L"ID", L"quorvel", L"Quorvel 20"),
       "installation",
       {"productCode", "productTitle", "UID"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.node->GetName(), c.name);
    const Json& value = c.node->ToJson();
    EXPECT_EQ(Keys(value), c.keys) << value.dump();
    if (value.contains("eventTime")) {
      EXPECT_TRUE(IsTimeText(value["eventTime"])) << value.dump();
    }
  }
}

TEST(NodesTest, ValuesOfTheRecords) {
  Json cancelled = InstallerError(L"cancelled", 420).ToJson();
  cancelled.erase("eventTime");
  EXPECT_EQ(cancelled.dump(),
            R"({"errorCode":"420","description":"cancelled","exitCode":420,"exitCodeDesc":"Cancel"})");
  const Json error = InstallerError(L"", -5).ToJson();
  EXPECT_EQ(error["errorCode"], "-5");
  EXPECT_EQ(error["exitCodeDesc"], "Undefined");
  EXPECT_EQ(InstallerError(L"", 999).ToJson()["exitCodeDesc"], "Undefined");
  EXPECT_EQ(AppOpen("a", false, "x").ToJson()["status"], false);
  EXPECT_EQ(OptionItemInfo(1, "f", "on").ToJson(),
            Json::parse(R"({"type":"msi-feature","name":"f","value":"on"})"));
  EXPECT_EQ(Installation(L"abc", L"quorvel", L"Quorvel 20").ToJson().dump(),
            R"({"productCode":"quorvel","productTitle":"Quorvel 20","UID":"abc"})");

  Application application(L"");
  application.SetBuild(L"20.0.1.1");
  EXPECT_EQ(application.ToJson().dump(), R"({"name":"Quorvel 20","build":"20.0.1.1"})");
}

TEST(NodesTest, InstallerObjectKeepsTheOrderOfFirstWriting) {
  InstallerStep step;
  EXPECT_EQ(step.ToJson().dump(), R"({"mode":"undefined"})");
  InstallerStep installer;
  installer.SetCommandLine(L"");
  installer.SetLanguage(L"de");
  installer.SetCommandLine(L"/silent");
  installer.SetBuild(L"20.0.10.3187");
  installer.SetLanguage(L"fr");
  installer.SetMode(2);
  EXPECT_EQ(installer.ToJson().dump(),
            R"({"language":"fr","cmd":"/silent","build":"20.0.10.3187","mode":"install"})");
}

TEST(NodesTest, ClicksDropARepeatOfTheLastClick) {
  Clicks clicks;
  auto first = std::make_shared<Click>("welcome", "#next", "", 0, "", "");
  clicks.AddClick(first);
  clicks.AddClick(std::make_shared<Click>("welcome", "#next", "", 4, "other", ""));
  clicks.AddClick(nullptr);
  EXPECT_EQ(clicks.Size(), 1u);
  EXPECT_FALSE(first->ToJson().contains("ctrl"));
  clicks.AddClick(std::make_shared<Click>("welcome", "#next", "btn", 0, "", ""));
  clicks.AddClick(std::make_shared<Click>("welcome", "#back", "btn", 0, "", ""));
  clicks.AddClick(std::make_shared<Click>("welcome", "#next", "btn", 0, "", ""));
  EXPECT_EQ(clicks.Size(), 4u);
  // A click never equals a node of another class with the same value.
  const Json value = first->ToJson();
  EXPECT_FALSE(first->IsEqualTo(std::make_shared<ValueNode>("click", Json::object()).get()));
  EXPECT_TRUE(ValueNode("x", value).IsEqual(first.get()));
}

TEST(NodesTest, OptionsAreListedByKindThenName) {
  OptionsInfo options;
  EXPECT_TRUE(options.ToJson().is_null());
  for (const auto& [kind, name] : {std::pair{2, "B"}, {0, "Z"}, {1, "A"}, {2, "A"}})
    options.AddItem(std::make_shared<OptionItemInfo>(kind, name, ""));
  EXPECT_EQ(options.ToJson().dump(),
            R"([{"type":"install-option","name":"Z"},{"type":"msi-feature","name":"A"},)"
            R"({"type":"msi-property","name":"A"},{"type":"msi-property","name":"B"}])");
  options.Reset();
  EXPECT_TRUE(options.ToJson().is_null());
}

TEST(NodesTest, TimedNodesOrderByTheirTimeThenByAddress) {
  auto a = std::make_shared<Cancel>("a", "");
  auto b = std::make_shared<Cancel>("b", "");
  b->ToJson()["eventTime"] = "2099-01-01T00:00:00";
  EXPECT_TRUE(a->IsLess(*b));
  EXPECT_FALSE(b->IsLess(*a));
  EXPECT_TRUE(b->IsLessThan(a.get()));
  EXPECT_FALSE(a->IsLessThan(nullptr));
  ValueNode x("x", Json()), y("y", Json());
  EXPECT_NE(x.IsLess(y), y.IsLess(x));
}

TEST(NodesTest, EventReplacesChildrenByNameAndBuildsItsItemsOnce) {
  Event event(L"20.0.1.1");
  auto download = std::make_shared<Download>();
  event.AddNode(download);
  download->AddItem(std::make_shared<DownloadItemExternalApp>(L"x", L"success", 1, 2, 3, L""));
  event.AddNode(std::make_shared<ThankYou>(L"first"));
  event.AddNode(std::make_shared<Cancel>("welcome.htm", ""));
  const NodePtr last = event.AddNode(std::make_shared<ThankYou>(L"second"));
  EXPECT_EQ(last, event.FindNode("thankYou"));
  EXPECT_EQ(event.AddNode(nullptr)->GetName(), "thankYou");
  EXPECT_EQ(event.FindNode(""), nullptr);
  event.SetAppBuild(L"20.0.2.2");

  for (int build = 0; build < 2; ++build) {
    const Json& value = event.ToJson();
    EXPECT_EQ(Keys(value), (std::vector<std::string>{"timeBegin", "application", "download", "cancel",
                                                     "thankYou", "timeEnd"}));
    EXPECT_EQ(value["thankYou"]["url"], "second");
    EXPECT_EQ(value["application"]["build"], "20.0.2.2");
    EXPECT_EQ(value["download"].size(), 1u);
    EXPECT_TRUE(IsTimeText(value["timeBegin"]));
    EXPECT_TRUE(IsTimeText(value["timeEnd"]));
  }
  event.RemoveNode(std::make_shared<Cancel>("", ""));
  EXPECT_EQ(event.FindNode("cancel"), nullptr);
}

TEST(NodesTest, SetupHoldsTheInstallationAndTheEvent) {
  AnalyticsLib::Setup empty(nullptr);
  EXPECT_EQ(empty.ToJson().dump(), R"({"ver":"5.9"})");
  EXPECT_EQ(empty.GetInstallationId(), L"");
  AnalyticsLib::Setup setup(std::make_shared<Installation>(L"ID-1", L"quorvel", L"Quorvel 20"));
  EXPECT_EQ(setup.GetInstallationId(), L"ID-1");
  auto event = std::make_shared<Event>(L"");
  setup.AttachEvent(event);
  setup.AttachEvent(nullptr);
  EXPECT_EQ(Keys(setup.ToJson()), (std::vector<std::string>{"ver", "installation", "event"}));
  EXPECT_EQ(setup.ToJson()["installation"]["UID"], "ID-1");
}

}  // namespace
}  // namespace AnalyticsLib

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "JsonKeys.h"
#include "SetupLogServer.h"
#include "Statistics/IStatist.h"

namespace AnalyticsLib {
namespace {

class StatistTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    recorder_ = CreateStatistImpl(L"quorvel", L"Quorvel 20", L"20.0.1.5");
  }
  // The documents of the last post.
  Json LastPost() const { return Json::parse(server_->Posts().back()); }

  std::unique_ptr<analytics_test::SetupLogServer> server_;
  std::shared_ptr<IStatist> recorder_;
  std::shared_ptr<http::Settings> settings_ = std::make_shared<analytics_test::PlainSettings>();
};

TEST_F(StatistTest, DocumentOfARun) {
  recorder_->SetCommandLine(L"");
  recorder_->SetInstallerBuild(L"20.0.10.3187");
  recorder_->SetCommandLine(L"/silent");
  recorder_->SetInstallerMode(3);
  recorder_->SetDownloadsParams(Json{{"a", "1"}}, Json{{"b", "2"}});
  recorder_->SetPrevDownloadsParams(Json::object());
  recorder_->SetLocationInfo(Json{{"countryISO2", "PL"}});
  recorder_->OnThankPage(L"first");
  recorder_->SetCancelEvent("welcome.htm", "close");
  const std::wstring time = recorder_->OnThankPage(L"second");
  recorder_->SetInstallerError(L"failed", 8);
  recorder_->ClearInstallerError();
  recorder_->ClearInstallerError();
  recorder_->AppendOffer("one", "p", true, L"");
  recorder_->AppendOffer("two", "p", false, L"");
  recorder_->AppendUninstalledModule(L"main", L"1.0", L"{U}", L"{P}", L"Quorvel 2019");
  recorder_->AddOptionItemInfo(1, "f", "");
  recorder_->ResetOptions();
  recorder_->OnClick("welcome", "#next", "", 0, "", "");
  recorder_->OverrideAppVersion(L"20.0.2.0");
  ASSERT_TRUE(recorder_->Send(settings_));

  const Json posted = LastPost();
  ASSERT_EQ(posted.size(), 1u);
  const Json& setup = posted[0]["setup"];
  EXPECT_EQ(Keys(setup), (std::vector<std::string>{"ver", "installation", "downloaderParams", "event"}));
  EXPECT_EQ(setup["installation"]["productCode"], "quorvel");
  EXPECT_EQ(recorder_->GetInstallationId(),
            winsim::FromUtf8(setup["installation"]["UID"].get<std::string>()));
  const Json& event = setup["event"];
  EXPECT_EQ(Keys(event),
            (std::vector<std::string>{"timeBegin", "application", "system", "installer",
                                      "currentDownloaderParams", "geoIP", "cancel", "thankYou",
                                      "monetizationOffer", "uninstall", "clicks", "optionsInfo", "timeEnd"}));
  EXPECT_EQ(event["application"].dump(), R"({"build":"20.0.2.0","name":"Quorvel 20"})");
  EXPECT_EQ(event["installer"].dump(), R"({"build":"20.0.10.3187","cmd":"/silent","mode":"silent install"})");
  EXPECT_EQ(event["thankYou"]["url"], "second");
  EXPECT_EQ(event["thankYou"]["eventTime"], winsim::ToUtf8(time));
  EXPECT_EQ(event["monetizationOffer"].dump().find("one"), std::string::npos);
  EXPECT_TRUE(event["optionsInfo"].is_null());
}

TEST_F(StatistTest, EverySendDeliversTheGrownContent) {
  recorder_->AppendDowloadModule(L"main", L"1.0", L"success", 1, 2, 3, L"l", 100, L"", 0);
  ASSERT_TRUE(recorder_->Send(settings_));
  recorder_->AppendDowloadModule(L"ocr", L"1.0", L"fail", 1, 2, 3, L"l", 5, L"e", 7);
  ASSERT_TRUE(recorder_->Send(settings_));
  const Json posted = LastPost();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["setup"]["event"]["download"].size(), 1u);
  EXPECT_EQ(posted[1]["setup"]["event"]["download"].size(), 2u);
  EXPECT_EQ(posted[1]["setup"]["event"]["download"][0]["name"], "main");
}

}  // namespace
}  // namespace AnalyticsLib

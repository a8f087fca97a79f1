// The welcome page: the folder chosen in the browser, by the machine's rules
// and by a user, refused and reported where it cannot be made; the body's mode.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <winsim/files.h>
#include <winsim/html.h>
#include <winsim/testing/recording_window.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "PageFlow.h"
#include "SetupLogServer.h"
#include "controller/ViewHolderImpl.h"
#include "pagel10n/CustomHtmlLocalizer.h"
#include "pages/MainFrame.h"
#include "pages/WelcomeView.h"
#include "pages/tests/PageTesting.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

class WelcomePageTest : public testing::PageTest<WelcomeView, IPageSwitch, IRunRequests> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    SetSetting("/drives", R"([{"letter": "C", "folder": "drive_c", "type": "fixed"},
                              {"letter": "D", "folder": "drive_d", "type": "fixed"},
                              {"letter": "E", "folder": "drive_e", "type": "removable"}])");
    SetSetting("/failures/files", R"({"denyWrite": ["D:\\Locked"]})");
    for (const char* drive : {"drive_d", "drive_e"}) std::filesystem::create_directories(root() / drive);
    CreateDirectoryW(L"D:\\Apps", nullptr);
    CreateDirectoryW(L"D:\\Apps\\quorvel 20", nullptr);
    CreateDirectoryW(L"D:\\Locked", nullptr);
    options().SetInstallFolder(kStart);
    server_ = std::make_unique<analytics_test::SetupLogServer>();
    StatImpl::Instance().InitStatistics(1, L"");
    StatImpl::Instance().WaitForInit();
    Open(L"welcome.htm");
  }
  void TearDown() override {
    StatImpl::Instance().Release();
    server_.reset();
    PageTest::TearDown();
  }

  std::wstring Shown() {
    html::Value value;
    html::GetValue(Find("#path")[0], &value);
    const auto* text = std::get_if<std::wstring>(&value.data);
    return text ? *text : L"";
  }

  // The installer error of the run's analytics document.
  nlohmann::json SentError() {
    StatImpl::Instance().Send(true);
    const auto posts = server_->Posts();
    if (posts.size() != 1) return "no document";
    return nlohmann::json::parse(posts[0])[0]["setup"]["event"].value("installerError", nlohmann::json());
  }

  std::unique_ptr<analytics_test::SetupLogServer> server_;
  static constexpr const wchar_t* kStart = L"C:\\Program Files\\Quorvel 20";
};

TEST_F(WelcomePageTest, TheChosenFolderHoldsTheProductsFolderWhereTheUserMayWrite) {
  EXPECT_EQ(page->GetFrameElement().get_attr("mode"), L"install");
  EXPECT_EQ(Shown(), kStart);
  struct Case {
    std::string rule;
    std::wstring folder;  // shown and stored
    bool refused;         // the refusal's popup
  };
  // Below the fitting folder the product's deepest file,
  // "plugins\viewer_preview_handler_feature_x86.dat", ends at character 259
  // (the 260th is the terminator); a folder one character longer is refused.
  const std::string fits(198, 'f');
  const std::string tooLong(199, 'l');
  // Both parents exist: only the length decides.
  for (const std::string* name : {&fits, &tooLong})
    CreateDirectoryW((L"D:\\" + std::wstring(name->begin(), name->end())).c_str(), nullptr);
  const std::wstring fitting = L"D:\\" + std::wstring(fits.begin(), fits.end()) + L"\\Quorvel 20";
  const Case cases[] = {
      {R"({"folder": "D:\\"})", L"D:\\Quorvel 20", false},
      {R"({"folder": "D:\\Apps\\Quorvel 20"})", L"D:\\Apps\\Quorvel 20", false},
      {R"({"folder": "D:\\Apps\\quorvel 20"})", L"D:\\Apps\\quorvel 20\\Quorvel 20", false},
      {R"({"folder": "E:\\"})", L"D:\\Apps\\quorvel 20\\Quorvel 20", false},
      {R"({"folder": "D:\\Locked"})", L"D:\\Apps\\quorvel 20\\Quorvel 20", true},
      {R"({"folder": null})", L"D:\\Apps\\quorvel 20\\Quorvel 20", false},
      {R"({"folder": "D:\\)" + fits + R"("})", fitting, false},
      {R"({"folder": "D:\\)" + tooLong + R"("})", fitting, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    SetSetting("/dialogs", std::string("[") + c.rule + "]");
    const size_t refusals = log->Count("A popup cannot be shown");
    winsim::ui::Click(window->GetHwnd(), "#browse-button");
    EXPECT_EQ(Shown(), c.folder);
    EXPECT_EQ(options().GetInstallFolder(), c.folder);
    EXPECT_EQ(log->Count("A popup cannot be shown") - refusals, c.refused ? 1u : 0u);
    EXPECT_FALSE(PathFileExistsW(L"D:\\Quorvel 20")) << "the test folder is gone again";
  }
  EXPECT_EQ(log->Count("set install path D:\\Quorvel 20"), 1u);
  const nlohmann::json error = SentError();
  ASSERT_TRUE(error.is_object()) << error.dump();
  EXPECT_EQ(error.value("errorCode", ""), "1620");
  EXPECT_EQ(error.value("description", ""), "Access is denied. Check the permissions of the folder.");
}

TEST_F(WelcomePageTest, ARemovableDriveKeepsOkOffAndASecondClickDoesNothing) {
  SetSetting("/dialogs", R"([{"answer": "automation"}])");
  bool refused = false;
  size_t browsers = 0;
  winsim::testing::RecordingWindow user([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_USER) return std::nullopt;
    winsim::ui::Click(window->GetHwnd(), "#browse-button");
    HWND box = nullptr;
    for (const auto& w : winsim::ui::Windows()) {
      if (w.className != L"#32770") continue;
      box = w.window;
      ++browsers;
    }
    winsim::ui::SelectFolder(box, L"E:\\Photos");
    try {
      winsim::ui::AnswerBox(box, IDOK);
    } catch (const winsim::ui::AutomationError&) {
      refused = true;
    }
    winsim::ui::SelectFolder(box, L"D:\\");
    winsim::ui::AnswerBox(box, IDOK);
    return 0;
  });
  PostMessageW(user.hwnd(), WM_USER, 0, 0);
  winsim::ui::Click(window->GetHwnd(), "#browse-button");
  EXPECT_TRUE(refused);
  EXPECT_EQ(browsers, 1u);
  EXPECT_EQ(Shown(), L"D:\\Quorvel 20");
}

class WelcomeTranslationTest : public testing::PageTest<WelcomeView, IPageSwitch, IRunRequests> {};

TEST_F(WelcomeTranslationTest, TheTranslatedAgreementKeepsItsLinks) {
  const std::wstring key =
      L"By clicking on &quot;Next&quot; you agree to install with default settings and to be bound to the "
      L"Quorvel "
      L"<a id=\"EULA\" href=\"#eula\">License Agreement</a> and <a id=\"Privacy\" href=\"#privacy\">Privacy "
      L"Policy</a>.";
  auto localizer = std::make_shared<GuiFramework::testing::FakeLocalizer>();
  localizer->AddLanguage(1, L"fr",
                         {{key,
                           L"En cliquant sur &quot;Suivant&quot;, vous acceptez le <a id=\"EULA\" "
                           L"href=\"#eula\">Contrat de licence</a> et la <a id=\"Privacy\" "
                           L"href=\"#privacy\">Politique de confidentialité</a> de Quorvel."}});
  localizer->SetLocaleId(1);
  context.localizer = localizer;
  context.htmlLocalizer = std::make_shared<GuiFramework::CustomHtmlLocalizer>();
  Open(L"welcome.htm");

  EXPECT_EQ(Find(".license").text(),
            L"En cliquant sur \"Suivant\", vous acceptez le Contrat de licence et la Politique de "
            L"confidentialité de "
            L"Quorvel.");
  EXPECT_EQ(Find(".license > a#EULA").text(), L"Contrat de licence");
  EXPECT_EQ(Find(".license > a#Privacy").size(), 1u);
  winsim::ui::Click(window->GetHwnd(), "#EULA");
  EXPECT_EQ(log->Count("Navigate to "), 1u) << log->Text();
}

struct WelcomeNextCase {
  const char* name;
  Options::ExtraMode_t mode;
  bool update;
};

// NEXT in the main frame, with the controller of the run.
class WelcomeNextTest : public testing::PageFlowTest, public ::testing::WithParamInterface<WelcomeNextCase> {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    StartFlow({{"welcome.htm", L"", &testing::MakeTestedPage<WelcomeView, IPageSwitch, IRunRequests>}});
    // The controller made the page with the main frame; the run's start frames it.
    frame->AddView(1, ViewOf("welcome.htm"));
    frame->select("#frame-holder-1").update(true);
    ViewHolderImpl::Instance()->SetAppDetection([this] {
      ++detections;
      return false;
    });
  }

  std::atomic<int> detections{0};
};

TEST_P(WelcomeNextTest, NextAsksToInstallAndLooksForWhatTheRequestWaitsFor) {
  const WelcomeNextCase& row = GetParam();
  Options::OptionsImpl::Instance().SetExtraMode(row.mode);
  Show("welcome.htm");
  winsim::ui::Click(Window(), "#Next");
  ViewHolderImpl::Instance()->AreAppsRunning();
  EXPECT_EQ(detections, row.update ? 1 : 0) << "an update looks for running applications";
  const std::string text = log->Text();
  EXPECT_EQ(log->Count("Go Install, from page: welcome.htm"), 1u) << "a press and its click ask once\n"
                                                                  << text;
  const size_t request = text.find("Go Install, from page: welcome.htm");
  const size_t finder = text.find("Start gathering previous versions");
  if (row.update) {
    EXPECT_EQ(finder, std::string::npos) << text;
  } else {
    ASSERT_NE(finder, std::string::npos) << text;
    EXPECT_LT(request, finder) << "the request is queued first";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WelcomeNextTest,
                         ::testing::Values(WelcomeNextCase{"Installation", Options::ExtraMode_t::Plain,
                                                           false},
                                           WelcomeNextCase{"Update", Options::ExtraMode_t::Update, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller

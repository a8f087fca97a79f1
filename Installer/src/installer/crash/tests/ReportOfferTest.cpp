// How a crash offers the report: on the registered report page while the
// interface is up, else, or when the page cannot be shown, in the message box.
#include <gtest/gtest.h>

#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

#include "crash/CrashReportPrompt.h"
#include "crash/ReportPage.h"

namespace TrelisInstaller {
namespace {

// The page callbacks capture nothing, so a case's settings and the count of pages reach them
// through these globals; the test sets all three anew before it registers a page.
bool g_interfaceUp = false;
bool g_pageShows = true;
int g_pagesShown = 0;

struct OfferCase {
  const char* name;
  bool registered;
  bool interfaceUp;
  bool pageShows;
  // Where the offer is expected: true asks for one page and no box, false for one box and no page.
  bool onPage;
};

class ReportOffer : public winsim::testing::MachineTest, public ::testing::WithParamInterface<OfferCase> {
 protected:
  void TearDown() override {
    // An empty page replaces the one a case registered, so that the next case starts without it.
    SetHtmlReportPage({});
    MachineTest::TearDown();
  }
};

TEST_P(ReportOffer, IsOnThePageWhileTheInterfaceIsUpElseInTheBox) {
  const OfferCase& c = GetParam();
  SetSetting("/dialogs", R"([{"caption": "Quorvel 20 Installer", "answer": 7}])");
  g_interfaceUp = c.interfaceUp;
  g_pageShows = c.pageShows;
  g_pagesShown = 0;
  if (c.registered)
    SetHtmlReportPage({[] { return g_interfaceUp; },
                       [] {
                         // Only a page that did show is counted, so PageCannotShow ends with 0
                         // pages and one box.
                         if (g_pageShows) ++g_pagesShown;
                         return g_pageShows;
                       }});
  // Whether the page then really shows plays no part here: PageCannotShow expects true and still
  // gets the box.
  EXPECT_EQ(CanShowHtmlReportPage(), c.registered && c.interfaceUp);
  ShowCrashReportUI();
  EXPECT_EQ(g_pagesShown, c.onPage ? 1 : 0);
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().size(), c.onPage ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Crash, ReportOffer,
                         ::testing::Values(OfferCase{"NoPage", false, true, true, false},
                                           OfferCase{"InterfaceDown", true, false, true, false},
                                           OfferCase{"InterfaceUp", true, true, true, true},
                                           OfferCase{"PageCannotShow", true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller

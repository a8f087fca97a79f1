// The pages at the end of a run and before a removal, in the main frame: the
// modules' errors as text, the completed pages' RUN and the last
// confirmation of a removal; and what the pages hold of the controller once
// the run's controller has gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/ui_automation.h>

#include <stdexcept>

#include "PageFlow.h"
#include "controller/ViewHolderImpl.h"
#include "maintenance/ProgressPageView.h"
#include "options/OptionsImpl.h"
#include "pages/CompletedViews.h"
#include "pages/DetailErrorView.h"
#include "pages/MainFrame.h"
#include "pages/PopupHost.h"
#include "pages/UninstallStartView.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;
using ::testing::HasSubstr;

// Adds the four closing pages to the flow that PageFlowTest runs. The three run-end pages are made
// with IRunWindow, since their buttons end the installer, and the removal page with IPageSwitch,
// since its buttons lead to other pages.
class ClosingPagesTest : public testing::PageFlowTest {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    StartFlow(
        {{"error-details.html", L"error-details", &testing::MakeTestedPage<DetailErrorView, IRunWindow>},
         {"modyfing-finished.htm", L"", &testing::MakeTestedPage<ModifyCompletedView, IRunWindow>},
         {"repairing-finished.htm", L"", &testing::MakeTestedPage<RepairCompletedView, IRunWindow>},
         {"removing-start.htm", L"", &testing::MakeTestedPage<UninstallStartView, IPageSwitch>}});
  }
  // The options are one process-wide instance, so what a test writes here is what the page reads,
  // and what a click writes can be read back here.
  static Options::IOptions& RunOptions() { return Options::OptionsImpl::Instance(); }
  // Counts only the direct children of the list, hidden ones included.
  size_t Rows() const { return Select("error-details.html", ".errors-list > li").size(); }
};

TEST_F(ClosingPagesTest, ErrorDetailsShowEachModulesErrorAsTextAndFinishEndsTheRun) {
  // The property name is also the id of the element that shows it: "edit" fills #edit.
  RunOptions().SetProperty(L"edit", L"<b>Disk full</b> & more");
  Show("error-details.html");
  const std::string page = "error-details.html";
  EXPECT_TRUE(Visible(page, "#edit"));
  EXPECT_EQ(Value(page, "#edit"), L"<b>Disk full</b> & more") << "text, never markup";
  // Parsed markup would have left a b element inside the row; none means the tags were inserted as
  // characters.
  EXPECT_TRUE(Select(page, "#edit b").empty());
  for (const char* other : {"#main", "#ocr", "#ocr-tess"}) EXPECT_FALSE(Visible(page, other)) << other;
  EXPECT_EQ(Rows(), 4u) << "no \"Errors not found\" row";
  EXPECT_FALSE(Visible(page, "#next")) << "FINISH only in the error-details run";

  // An empty property counts as no error, so with this one emptied no module has anything to
  // report.
  RunOptions().SetProperty(L"edit", L"");
  RunOptions().SetExtraMode(ExtraMode_t::ErrorDetails);
  // The error page is left and shown again so that it meets the emptied property and the new mode.
  Show("removing-start.htm");
  Show(page);
  // The four module rows and one added row. This is an assertion because the checks below rely on
  // the added row being the last child.
  ASSERT_EQ(Rows(), 5u);
  EXPECT_FALSE(Visible(page, "#edit"));
  EXPECT_TRUE(Visible(page, ".errors-list > li:last-child"));
  EXPECT_EQ(Select(page, ".errors-list > li:last-child .error-text").text(), L"Errors not found");
  EXPECT_TRUE(Visible(page, "#next"));

  winsim::ui::Click(Window(), "#next");
  // The window is closing as soon as the click returns, so no Pump is needed here, unlike after
  // the page switches below.
  EXPECT_TRUE(frame->IsClosing());
}

// The parameter holds the page file and the view name that the log gives for a click on that page.
class CompletedPageTest : public ClosingPagesTest,
                          public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(CompletedPageTest, RunStartsTheApplicationAndEndsTheInstaller) {
  const auto [page, name] = GetParam();
  Show(page);
  EXPECT_FALSE(frame->IsClosing());
  winsim::ui::Click(Window(), "#run");
  EXPECT_TRUE(frame->IsClosing());
  // The local variable hides the fixture's member of the same name, even in its own initialiser,
  // hence this->.
  const std::string log = this->log->Text();
  // For the first pair the line is "CLICK cmd:0 ModifyCompleted src:modyfing-finished.htm #run".
  EXPECT_THAT(log, HasSubstr(std::string("CLICK cmd:0 ") + name + " src:" + page + " #run"));
  EXPECT_THAT(log, HasSubstr("Run application ..."));
}

// The view name serves as the test suffix, because a test name may not hold the hyphen and dot of
// the page file.
INSTANTIATE_TEST_SUITE_P(Pages, CompletedPageTest,
                         ::testing::Values(std::pair{"modyfing-finished.htm", "ModifyCompleted"},
                                           std::pair{"repairing-finished.htm", "RepairCompleted"}),
                         [](const auto& info) { return std::string(info.param.second); });

TEST_F(ClosingPagesTest, NextMakesTheRunARemovalBeforeTheSwitchAndCancelReturns) {
  // Shown first so that #back on the removal page has a page to return to.
  Show("uninstall-welcome.htm");
  Show("removing-start.htm");
  winsim::ui::Click(Window(), "#back");
  Pump();
  EXPECT_EQ(Current(), "uninstall-welcome.htm");
  // Cancelling must leave the mode untouched, or a later ordinary run would be taken for a
  // removal.
  EXPECT_EQ(RunOptions().GetExtraMode(), ExtraMode_t::Plain);

  Show("removing-start.htm");
  winsim::ui::Click(Window(), "#next");
  Pump();
  EXPECT_EQ(Current(), "removing.htm");
  EXPECT_EQ(RunOptions().GetExtraMode(), ExtraMode_t::Removal);
  EXPECT_EQ(log->Count("Show View removing.htm"), 1u) << "a press and its click switch once";
}

// A page, or a worker's call posted to it, may outlive the controller: the
// services the page was handed then refuse, and a progress page's switch is
// only logged.
TEST_F(ClosingPagesTest, ThePagesServicesRefuseOnceTheControllerWent) {
  // Held by a shared pointer taken while the controller lives, so the services object itself
  // outlasts the controller.
  const std::shared_ptr<IPageServices> services = ViewHolderImpl::Instance()->GetPageServices();
  Show("removing-start.htm");
  // Shows that the services answer while the controller exists, so the refusals below come from
  // its absence alone.
  EXPECT_EQ(services->GetCurrentPage(), "removing-start.htm");
  SetPopupHost(nullptr);
  frame.reset();
  ViewHolderImpl::DestroyInstance();
  EXPECT_THROW(services->GetCurrentPage(), std::runtime_error);
  EXPECT_THROW(services->GoInstall("welcome.htm"), std::runtime_error);
  // ShowRunPage gets the same refusing services but must not let the exception out: the failure
  // ends as one log line.
  ShowRunPage(*services, "repairing-finished.htm");
  EXPECT_EQ(log->Count("Cannot show repairing-finished.htm"), 1u) << log->Text();
}

}  // namespace
}  // namespace TrelisInstaller

// The modify and repair pages' hold on their presenters.
#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include "maintenance/ModifyProgressView.h"
#include "maintenance/RepairProgressView.h"

namespace TrelisInstaller {
namespace {

template <class View, class... NoServices>
void ExpectThePageRegistersAndLeaves(const wchar_t* page, const wchar_t* name, NoServices... none) {
  GuiFramework::ViewContext context;
  auto view = std::make_unique<View>(page, context, none...);
  EXPECT_EQ(view->GetName(), name);
  const auto presenter = view->GetPresenter();
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->GetView(), view.get());
  // A worker that outlives the page no longer reaches it.
  view.reset();
  EXPECT_EQ(presenter->GetView(), nullptr);
}

TEST(ProgressPageViewTest, APageRegistersWithItsPresenterAndLeavesItWhenItGoes) {
  ExpectThePageRegistersAndLeaves<ModifyProgressView>(L"modifing.htm", L"ModifyProgress", nullptr, nullptr);
  ExpectThePageRegistersAndLeaves<RepairProgressView>(L"repairing.htm", L"RepairProgress", nullptr);
}

}  // namespace
}  // namespace TrelisInstaller

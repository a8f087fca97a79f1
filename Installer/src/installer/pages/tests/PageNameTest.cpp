/*
 * Checks how a page's name is cut out of its presenter's type name, on plain strings and on a real
 * page view.
 */
#include <gtest/gtest.h>

#include "pages/FrameView.h"
#include "pages/PageName.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class INameFixtureView {
 public:
  virtual ~INameFixtureView() = default;
};
class CloseAppsFixturePresenter : public WindowPresenter<INameFixtureView> {};

namespace {

// A foreign namespace stays in the name, and a type name with nothing between the namespace and
// Presenter gives an empty one.
TEST(PageNameTest, FromTheTypeName) {
  const struct {
    const char* typeName;
    const char* name;
  } cases[] = {
      {"TrelisInstaller::ClosePresenter", "Close"},
      {"class TrelisInstaller::WelcomePresenter", "Welcome"},
      {"struct TrelisInstaller::DiskPresenter", "Disk"},
      {"TrelisInstaller::InstallView", "InstallView"},
      {"Other::ProxyPresenter", "Other::Proxy"},
      {"TrelisInstaller::PresenterOfThings", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PageNameFromTypeName(c.typeName), c.name) << c.typeName;
}

TEST(PageNameTest, OfAPageView) {
  GuiFramework::ViewContext context;
  FrameView<CloseAppsFixturePresenter> view(L"close-applications.htm", context);
  EXPECT_EQ(view.GetName(), L"CloseAppsFixture");
  EXPECT_TRUE(view.GetPresenter());
  // Constructing the page makes its presenter but does not yet attach the view to it.
  EXPECT_EQ(view.GetPresenter()->GetView(), nullptr);
}

}  // namespace
}  // namespace TrelisInstaller

// The removal's pages without a window: the progress page's hold on its
// presenter, and the completed page's choice of opening the uninstall link.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "maintenance/UninstallCompletedView.h"
#include "maintenance/UninstallProgressView.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

TEST(UninstallPagesTest, TheProgressPageRegistersWithItsPresenterAndLeavesItWhenItGoes) {
  auto view =
      std::make_unique<UninstallProgressView>(L"removing.htm", GuiFramework::ViewContext(), nullptr, nullptr);
  EXPECT_EQ(view->GetName(), L"UninstallProgress");
  const auto presenter = view->GetPresenter();
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->GetView(), view.get());
  // A worker that outlives the page no longer reaches it.
  view.reset();
  EXPECT_EQ(presenter->GetView(), nullptr);
}

class LinkRecorder : public UninstallCompletedPresenter {
 public:
  void NavigateTo(LinkType type) override { opened.push_back(type); }
  std::vector<LinkType> opened;
};

class UninstallLinkTest : public winsim::testing::MachineTest {
 protected:
  // A value of the product's settings key in the given registry view.
  static void AddValue(const std::wstring& name, REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (GetProductRegistryKey() + L"\\Settings").c_str(), 0,
                              nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD data = 1;
    EXPECT_EQ(
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static bool Opens() {
    LinkRecorder presenter;
    presenter.OpenUninstallLink();
    EXPECT_LE(presenter.opened.size(), 1u);
    if (presenter.opened.empty()) return false;
    EXPECT_EQ(presenter.opened[0], LinkType::Uninstall);
    return true;
  }
};

TEST_F(UninstallLinkTest, TheLinkFollowsTheMarksOfTheSettingsKeyInTheNativeView) {
  EXPECT_TRUE(Opens()) << "no key";
  AddValue(L"Drives", KEY_WOW64_64KEY);
  AddValue(L"a#1", KEY_WOW64_64KEY);
  AddValue(L"b#1", KEY_WOW64_64KEY);
  EXPECT_TRUE(Opens()) << "only mark 1";
  AddValue(L"c#2", KEY_WOW64_32KEY);
  EXPECT_TRUE(Opens()) << "a mark of the other view";
  AddValue(L"c#2", KEY_WOW64_64KEY);
  EXPECT_FALSE(Opens()) << "mark 2";
}

}  // namespace
}  // namespace TrelisInstaller

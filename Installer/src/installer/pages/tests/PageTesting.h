// Pages of the installer in a frame of a window, for tests of one page.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/make_shared.hpp>

#include <winsim/text.h>

#include "options/OptionsImpl.h"
#include "views/HtmlCompositeView.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller::testing {

// The shipped pages under ui/, a window with one frame holder, English and
// French without texts, French current.
template <class View>
class PageTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    const std::filesystem::path root(RESOURCES_DIR);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "ui")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      storage->files[winsim::FromUtf8(std::filesystem::relative(entry.path(), root).generic_string())] =
          bytes.str();
    }
    storage->files[L"ui/main.htm"] =
        "<html><body><div class=\"frame-container\"><div id=\"frame-holder-1\"></div></div></body></html>";
    auto localizer = std::make_shared<GuiFramework::testing::FakeLocalizer>();
    localizer->AddLanguage(0, L"en", {});
    localizer->AddLanguage(1, L"fr", {});
    localizer->SetLocaleId(1);
    context.localizer = localizer;
  }
  void TearDown() override {
    window.reset();
    page.reset();
    Options::OptionsImpl::Instance().Cleanup();
    ViewTest::TearDown();
  }

  Options::OptionsImpl& options() { return Options::OptionsImpl::Instance(); }

  // The page in its frame, shown once.
  void Open(const wchar_t* pagePath) {
    window = std::make_unique<GuiFramework::HtmlCompositeView>(L"ui/main.htm", context);
    page = boost::make_shared<View>(pagePath, context);
    window->AddView(1, page);
    window->ShowView(page);
  }
  cppQuery::element_set Find(const char* selector) { return page->GetFrameElement().find(selector); }

  std::unique_ptr<GuiFramework::HtmlCompositeView> window;
  boost::shared_ptr<View> page;
};

}  // namespace TrelisInstaller::testing

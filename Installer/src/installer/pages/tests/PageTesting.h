// Pages of the installer in a frame of a window, for tests of one page.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include <winsim/text.h>

#include "controller/ViewHolderImpl.h"
#include "controller/ViewTable.h"
#include "options/OptionsImpl.h"
#include "pages/tests/ShippedPages.h"
#include "views/HtmlCompositeView.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller::testing {

// Tells another thread about every page the GUI thread loads.
class WatchedStorage : public GuiFramework::testing::MemoryStorage {
 public:
  std::shared_ptr<GuiFramework::IStorageItem> Load(const std::wstring& path) override {
    {
      std::lock_guard lock(mutex_);
      loaded_.push_back(path);
    }
    changed_.notify_all();
    return MemoryStorage::Load(path);
  }
  // Waits (bounded) until `path` was loaded `count` times.
  bool WaitFor(const std::wstring& path, size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<size_t>(std::count(loaded_.begin(), loaded_.end(), path)) >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::wstring> loaded_;
};

// The shipped pages under ui/, a window with one frame holder, English and
// French without texts, French current. The page is handed the services
// `Needs` of the process's controller, as the controller hands them.
template <class View, class... Needs>
class PageTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    LoadShippedPages(storage->files);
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
    page = boost::static_pointer_cast<View>(
        MakePage<View, Needs...>(pagePath, context, ViewHolderImpl::Instance()->GetPageServices()));
    window->AddView(1, page);
    window->ShowView(page);
  }
  cppQuery::element_set Find(const char* selector) { return page->GetFrameElement().find(selector); }

  std::unique_ptr<GuiFramework::HtmlCompositeView> window;
  boost::shared_ptr<View> page;
};

}  // namespace TrelisInstaller::testing

// The page "custom-setup.htm": the option tree, the shortcut boxes, the
// language and the links to the proxy and disk-usage pages. Every change of
// the tree is written to the options at once, with the space it needs.
#pragma once

#include <memory>
#include <string>

#include "pages/FrameView.h"
#include "pages/ILanguageChoice.h"
#include "pages/IPageSwitch.h"
#include "pages/OptionsBaseViewPresenter.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IOptionsBaseView {
 public:
  virtual ~IOptionsBaseView() = default;
  // Shows the size of an option's download in "#<option id>-size"; any thread.
  virtual void SetFileSize(const std::wstring& optionId, double bytes) = 0;
  virtual void ShowDiskSpace(const std::wstring& available, FSUtilBase::SizeUnit unit,
                             int requiredMegabytes) = 0;
  virtual void Pause(bool pause) = 0;
  virtual void Stop() = 0;
};

class CustomOptionsPresenter : public WindowPresenter<IOptionsBaseView>, public OptionsBaseViewPresenter {
 public:
  explicit CustomOptionsPresenter(std::shared_ptr<IPageSwitch> pages) : pages_(std::move(pages)) {}

  // Saves, starts the options report and goes on by the kind of run.
  void OnNext();
  // Saves and returns to the page before.
  void OnBack();
  // Stores the space the chosen modules need and shows it with the free
  // space of the install folder's drive.
  void UpdateDiskUsage();

 private:
  const std::shared_ptr<IPageSwitch> pages_;
};

class CustomOptionsView : public FrameView<CustomOptionsPresenter>, public IOptionsBaseView {
 public:
  CustomOptionsView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                    std::shared_ptr<IPageSwitch> pages, std::shared_ptr<ILanguageChoice> language);

  // Sets the page up, unless the user left it through its own buttons or links.
  void OnShow() override;
  void InitializeComplete() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
  // A click on a check mark of the tree, which the tree has already toggled.
  BOOL HandleMouse(html::Element* element, html::MouseParams& params) override;

  void SetFileSize(const std::wstring& optionId, double bytes) override;
  void ShowDiskSpace(const std::wstring& available, FSUtilBase::SizeUnit unit,
                     int requiredMegabytes) override;
  // The page downloads nothing itself: nothing to pause or stop.
  void Pause(bool) override {}
  void Stop() override {}

 private:
  void InitOptions();
  void OnTreeChanged();

  const std::shared_ptr<IPageSwitch> pages_;
  const std::shared_ptr<ILanguageChoice> language_;
  bool leftByNavigation_ = false;
  // Calls posted to the GUI thread run only while the view exists.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace TrelisInstaller

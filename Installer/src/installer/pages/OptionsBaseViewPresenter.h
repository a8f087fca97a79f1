// TrelisInstaller::OptionsBaseViewPresenter: the option tree of modules,
// features, Windows Installer properties and shortcuts, read from and written
// to the run's options. It knows nothing of navigation: the page that derives
// from it decides when to call it.
#pragma once

#include <string>

#include "cppquery/ElementSet.h"
#include "fs/FSUtilBase.h"
#include "settings/IInstallerSettings.h"
#include "tavr/ModulesConfiguration.h"

namespace GuiFramework {
class HtmlFrameView;
}  // namespace GuiFramework

namespace TrelisInstaller {

class OptionsBaseViewPresenter {
 public:
  virtual ~OptionsBaseViewPresenter() = default;

  // The page whose tree the operations read and change; null is ignored.
  // Every operation does nothing while no page is set.
  virtual void SetPageView(GuiFramework::HtmlFrameView* view);
  // Writes the tree into the options: modules, feature bits, properties and
  // the two shortcut flags.
  virtual void SaveOptions();
  // "#available-space-size" and "#required-space-size", when the page has them.
  virtual void ShowDiskSpace(const std::wstring& available, FSUtilBase::SizeUnit unit, int requiredMegabytes);
  // The module table's name of the lowest module bit set; empty for none.
  virtual std::wstring GetModuleName(tavr::ModulesConfiguration modules);
  // The bit of a "feature" attribute; 0 for a name without one.
  virtual FeatureBits GetFeatureFlag(const std::wstring& feature);
  // The Windows Installer property of a "property" attribute; empty for none.
  virtual std::wstring GetPropertyName(const std::wstring& property);
  // Checks the box of each module in the options' module set and unchecks
  // the others; a box marked incomplete stays so.
  virtual void ShowModules();
  // Checks every option of the page.
  virtual void CheckAllOptions();
  // Checks each option whose children are all on, marks incomplete one with
  // some on, unchecks the rest.
  virtual void UpdateTreeStates();
  // Shows the stored features, properties and shortcut choices.
  virtual void ShowFeatureStates();
  // Unchecks, disables and collapses what this machine cannot use.
  void DisableUnavailableOptions();

 protected:
  // The page's elements that match; empty while no page is set.
  cppQuery::element_set Find(const std::string& selector) const;

 private:
  GuiFramework::HtmlFrameView* view_ = nullptr;
  // The stored main-module features and properties, as on the first show.
  bool storedRead_ = false;
  FeatureBits storedFeatures_ = 0;
  PropertyMap storedProperties_;
};

}  // namespace TrelisInstaller

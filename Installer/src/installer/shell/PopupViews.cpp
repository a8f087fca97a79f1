#include "shell/PopupViews.h"

#include <memory>

#include "l10n/Localizer.h"
#include "loop/HtmlGuiLoop.h"
#include "pagel10n/CustomHtmlLocalizer.h"
#include "pages/PopupHost.h"
#include "uidata/CustomDllStorage.h"

namespace TrelisInstaller {
namespace {

class StartupPopupHost : public IPopupHost {
 public:
  explicit StartupPopupHost(GuiFramework::ViewContext context) : context_(std::move(context)) {}
  GuiFramework::ViewContext GetViewContext() override { return context_; }
  std::shared_ptr<IMainFarme> GetMainFrame() override { return nullptr; }
  std::shared_ptr<GuiFramework::IView> GetMainFrameView() override { return nullptr; }

 private:
  GuiFramework::ViewContext context_;
};

}  // namespace

void PreparePopupViews(HINSTANCE instance) {
  GuiFramework::ViewContext context;
  context.instance = instance;
  context.guiLoop = std::make_shared<GuiFramework::HtmlGuiLoop>();
  context.storage = std::make_shared<CustomDllStorage>(instance);
  auto localizer = std::make_shared<GuiFramework::GetTextLocalization::Localizer>();
  if (!localizer->IsLoaded()) localizer->Load(context.storage);
  context.localizer = localizer;
  context.htmlLocalizer = std::make_shared<GuiFramework::CustomHtmlLocalizer>();
  SetPopupHost(std::make_shared<StartupPopupHost>(std::move(context)));
}

}  // namespace TrelisInstaller

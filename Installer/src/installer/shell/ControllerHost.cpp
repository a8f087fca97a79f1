/*
 * Answers the pages' and popups' requests by forwarding each one to the single ViewHolderImpl,
 * keeping no state of its own. On the way it converts page names between UTF-8 and wide strings,
 * and boost pointers to standard ones.
 */
#include "shell/ControllerHost.h"

#include <winsim/text.h>

#include "controller/ViewHolderImpl.h"
#include "pages/IMainFarme.h"
#include "pages/InstallerTrayView.h"
#include "tray/TrayView.h"

namespace TrelisInstaller {
namespace {

ViewHolderImpl& Controller() {
  return *ViewHolderImpl::Instance();
}

// A standard pointer that keeps the controller's own pointer alive.
template <class T>
std::shared_ptr<T> Shared(const boost::shared_ptr<T>& held) {
  if (!held) return nullptr;
  // The deleter deletes nothing; its captured copy holds the boost reference that keeps the object
  // alive. Every call builds a separate control block, so use counts of two results are unrelated.
  return std::shared_ptr<T>(held.get(), [keep = held](T*) {});
}

}  // namespace

std::wstring ControllerHost::GetCurrentPage() {
  return winsim::FromUtf8(Controller().GetCurrentPage());
}

void ControllerHost::ShowView(const std::wstring& name, bool show) {
  Controller().ShowView(winsim::ToUtf8(name), show);
}

std::shared_ptr<InstallerTrayView> ControllerHost::GetTrayView() {
  // A tray view of another type, or none, ends as a null pointer.
  return Shared(boost::dynamic_pointer_cast<InstallerTrayView>(Controller().GetTrayView()));
}

void ControllerHost::ShowTrayBalloon(const std::wstring& text) {
  Controller().ShowTrayBalloon(text);
}

void ControllerHost::RemoveTrayIcon() {
  Controller().RemoveTrayIcon();
}

bool ControllerHost::HasFailedWork() {
  return Controller().HasFailedWork();
}

void ControllerHost::ContinueInBackground(bool background) {
  Controller().ContinueInBackground(background);
}

void ControllerHost::RetryInstall() {
  Controller().RetryInstall();
}

GuiFramework::ViewContext ControllerHost::GetViewContext() {
  return Controller().GetViewContext();
}

std::shared_ptr<IMainFarme> ControllerHost::GetMainFrame() {
  return Shared(Controller().GetMainFrame());
}

std::shared_ptr<GuiFramework::IView> ControllerHost::GetMainFrameView() {
  // Converted to the base pointer first, because Shared deduces T from its argument.
  return Shared(boost::shared_ptr<GuiFramework::IView>(Controller().GetMainWindow()));
}

void HostPopupsWithoutMainFrame(HINSTANCE instance) {
  ViewHolderImpl& controller = Controller();
  controller.HInstance(instance);
  controller.InitViewHolder(instance);
  // Set last, since the host answers from the view context that the controller has just been
  // given.
  SetPopupHost(std::make_shared<ControllerHost>());
}

}  // namespace TrelisInstaller

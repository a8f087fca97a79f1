// The sizes of the installer's dialogs: from the page's declared size, and
// spread over the window that owns them.
#pragma once

namespace GuiFramework {
class HtmlView;
}

namespace TrelisInstaller {

// Sizes the view's window and its dialog box to the margin box of the first
// element matching `selector` (the page's size, told on its first show).
void FitToElement(GuiFramework::HtmlView& view, const char* selector);
// Spreads the dialog over its owner: at least the owner's width, from its
// left edge, centred on it vertically, moved into the work area where that
// runs past it; without an owner only the size.
void FitToOwner(GuiFramework::HtmlView& view);

}  // namespace TrelisInstaller

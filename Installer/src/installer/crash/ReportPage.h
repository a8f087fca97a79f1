// The bug report page belongs to the program's user interface, which this
// library does not link: the interface registers the page here once it can
// show it, and the crash sequence offers the report on it while the main
// window is up (else in a message box).
#pragma once

namespace TrelisInstaller {

struct HtmlReportPage {
  // Whether the interface is up: the controller's GUI-initialised flag, its
  // GUI loop and the main window.
  bool (*isInterfaceUp)() = nullptr;
  // Shows the page modally on the calling thread; returns when it has
  // closed, true, or false at once when the page could not be shown.
  bool (*show)() = nullptr;
};

// Any thread; an empty record withdraws the page.
void SetHtmlReportPage(HtmlReportPage page);

// True when a page is registered and its interface is up.
bool CanShowHtmlReportPage();

// Shows the registered page; false when there is none or it could not be
// shown, and then the report is still to be offered.
bool ShowHtmlReportPage();

}  // namespace TrelisInstaller

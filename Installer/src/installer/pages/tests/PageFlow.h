// The run's controller in the test's own process on the shipped pages: the
// real main frame, the real views of the pages a test names and stand-ins
// for the other pages of the flow. A stand-in is made on the interrupted
// page's file; the controller still shows it by its own name, which
// Current() answers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "controller/ViewTable.h"
#include "log/testing/LogCapture.h"
#include "views/HtmlFrameView.h"

namespace TrelisInstaller {

class MainFrame;

namespace testing {

// The real views made so far, by page name.
std::map<std::string, boost::weak_ptr<GuiFramework::HtmlFrameView>>& TestedPages();

// The creator of a real view, handed the controller's services `Needs`,
// that the test reaches by its page's name.
template <class View, class... Needs>
boost::shared_ptr<GuiFramework::HtmlFrameView> MakeTestedPage(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context,
    const std::shared_ptr<IPageServices>& services) {
  auto view = MakePage<View, Needs...>(pagePath, context, services);
  TestedPages()[winsim::ToUtf8(pagePath)] = view;
  return view;
}

// Another thread's wait for a new HTML window whose document has an element
// with the id (a popup over the main frame); null after the automation's
// time-out.
HWND WaitForWindow(const std::string& id);

class PageFlowTest : public winsim::testing::MachineTest {
 protected:
  // The controller and the main frame, with `pages` (name, creator) as the
  // real views.
  void StartFlow(const std::vector<PageEntry>& pages);
  void TearDown() override;

  // Shows the page through the controller as the flow does, then runs what
  // was posted to the main window meanwhile.
  void Show(const std::string& page, bool checkApps = false);
  // Runs the main window's messages posted so far.
  void Pump();
  HWND Window() const;
  std::string Current() const;
  // The real view of the page; fails the test before its first show.
  boost::shared_ptr<GuiFramework::HtmlFrameView> ViewOf(const std::string& page) const;
  // The page's elements matching the selector.
  cppQuery::element_set Select(const std::string& page, const char* selector) const;
  // The page's first element matching the selector: its value as text, and
  // whether it is visible.
  std::wstring Value(const std::string& page, const char* selector) const;
  bool Visible(const std::string& page, const char* selector) const;

  std::unique_ptr<LogCapture> log;
  boost::shared_ptr<MainFrame> frame;
};

}  // namespace testing
}  // namespace TrelisInstaller

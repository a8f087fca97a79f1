// The one table of the views the controller makes: the main window, the
// notification-area icon and every page with its role (the attribute "role"
// of the main window's top text while the page is shown). The executable
// hands its table to the controller before the controller's first use; tests
// hand in tables of fixture views. The controller hands each page view its
// services (PageServices.h) when it makes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "controller/PageServices.h"
#include "views/HtmlCompositeView.h"
#include "views/HtmlFrameView.h"
#include "views/ViewContext.h"

namespace GuiFramework {
class TrayView;
}  // namespace GuiFramework

namespace TrelisInstaller {

// The main window on its page; the object is also the IMainFarme of the run.
using MainFrameCreator = std::function<boost::shared_ptr<GuiFramework::HtmlCompositeView>(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context)>;
// The notification-area icon with the module's icon resource.
using TrayCreator = std::function<boost::shared_ptr<GuiFramework::TrayView>(
    const GuiFramework::ViewContext& context, WORD iconId)>;
using PageCreator = boost::shared_ptr<GuiFramework::HtmlFrameView> (*)(
    const std::wstring& pagePath, const GuiFramework::ViewContext& context,
    const std::shared_ptr<IPageServices>& services);

// The creator of a page view class constructed from its page, a context and
// the services it needs (each one of the interfaces of IPageServices), in
// the order of its constructor.
template <class View, class... Needs>
boost::shared_ptr<GuiFramework::HtmlFrameView> MakePage(const std::wstring& pagePath,
                                                        const GuiFramework::ViewContext& context,
                                                        const std::shared_ptr<IPageServices>& services) {
  return boost::shared_ptr<GuiFramework::HtmlFrameView>(
      new View(pagePath, context, std::shared_ptr<Needs>(services)...));
}

struct PageEntry {
  const char* name;     // the page's path in the page storage, below "ui/"
  const wchar_t* role;  // empty for none
  PageCreator create;   // null while this build has no view of the page
};

struct ViewTable {
  MainFrameCreator mainFrame;
  TrayCreator tray;
  std::vector<PageEntry> pages;
};

// The row of `page` (exact comparison); null when the table has none.
const PageEntry* FindPage(const ViewTable& table, const std::string& page);
// The role of the page in the table; empty for none.
std::wstring PageRole(const ViewTable& table, const std::string& page);

}  // namespace TrelisInstaller

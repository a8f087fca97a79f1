#include "crash/ReportPage.h"

#include <atomic>

namespace TrelisInstaller {
namespace {

// Read on a failing thread: lock-free, so that no lock held elsewhere blocks the crash.
std::atomic<bool (*)()> g_isInterfaceUp{nullptr};
std::atomic<bool (*)()> g_show{nullptr};

}  // namespace

void SetHtmlReportPage(HtmlReportPage page) {
  if (!page.isInterfaceUp || !page.show) page = HtmlReportPage{};
  g_isInterfaceUp = nullptr;
  g_show = page.show;
  g_isInterfaceUp = page.isInterfaceUp;
}

bool CanShowHtmlReportPage() {
  bool (*isInterfaceUp)() = g_isInterfaceUp.load();
  return isInterfaceUp && g_show.load() && isInterfaceUp();
}

bool ShowHtmlReportPage() {
  bool (*show)() = g_show.load();
  return show && show();
}

}  // namespace TrelisInstaller

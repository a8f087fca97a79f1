#include "maintenance/ProgressPageView.h"

#include <stdexcept>

#include "log/Log.h"

namespace TrelisInstaller {

void ShowRunPage(IPageSwitch& pages, const std::string& page) {
  try {
    pages.ShowView(page, true);
  } catch (const std::runtime_error& e) {
    // The controller went first: the run ends without its page.
    LOG_INST(Warning) << "Cannot show " << page << ": " << e.what();
  }
}

}  // namespace TrelisInstaller

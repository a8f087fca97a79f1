#include "maintenance/ProgressPageView.h"

#include "controller/ViewHolderImpl.h"

namespace TrelisInstaller {

void ShowRunPage(const std::string& page) {
  ViewHolderImpl::Instance()->ShowView(page, true);
}

}  // namespace TrelisInstaller

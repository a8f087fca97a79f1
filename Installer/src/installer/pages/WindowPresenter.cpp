/*
 * Turns a control's id into a link type and a link type into an address, which goes to
 * OpenWebPage; living here, these functions keep logging and the downloader data out of the
 * header's template.
 */
#include "pages/WindowPresenter.h"

#include "log/Log.h"
#include "pages/OpenWebPage.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {

void NavigateToLink(LinkType type) {
  const std::wstring address = WebDownloaderData::Instance().Impl().GetLink(type);
  if (address.empty()) return;
  LOG_INST(Debug) << L"Navigate to " << Log::Excerpt(address);
  OpenWebPage(address);
}

LinkType LinkTypeOfControl(const std::wstring& ctrlId) {
  const LinkType type = LinkTypeFromString(ctrlId);
  if (type == LinkType::Undefined) {
    LOG_INST(Warning) << L"Failed to resolve link by ctrlId " << Log::Excerpt(ctrlId);
  }
  return type;
}

}  // namespace TrelisInstaller

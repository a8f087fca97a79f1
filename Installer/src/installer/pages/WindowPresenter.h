// The base of every presenter: it knows its screen only through the screen's
// view interface, and opens the maker's web pages that the screen links to.
#pragma once

#include <atomic>
#include <string>

#include "webdownloader/LinkType.h"

namespace TrelisInstaller {

// Resolves the page of `type` (WebDownloaderData) and opens it: nothing for
// an empty address, else the Debug line "Navigate to " + address and
// OpenWebPage.
void NavigateToLink(LinkType type);
// The type named `ctrlId` (LinkTypeFromString); for none, the Warning
// "Failed to resolve link by ctrlId " + ctrlId and Undefined.
LinkType LinkTypeOfControl(const std::wstring& ctrlId);

template <class IView>
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;

  virtual void NavigateTo(LinkType type) { NavigateToLink(type); }
  // Opens the page that the control's id names (through NavigateTo).
  virtual void NavigateFrom(const std::wstring& ctrlId) {
    const LinkType type = LinkTypeOfControl(ctrlId);
    if (type != LinkType::Undefined) NavigateTo(type);
  }

  // The view stores itself here (from its constructor or InitializeComplete);
  // any thread may read it.
  IView* SetView(IView* view) { return view_.exchange(view); }
  IView* GetView() const { return view_.load(); }

 private:
  std::atomic<IView*> view_{nullptr};
};

}  // namespace TrelisInstaller

// The presenter of the bug report page: sending passes the description to
// the bug report, declining cleans the dump up, and so does the presenter's
// end, whichever way the page was left, unless the page was never shown.
#pragma once

#include <memory>
#include <string>

#include "pages/BugReportView.h"

namespace TrelisInstaller {

class BugReportPresenter {
 public:
  BugReportPresenter(IBugReportView* view, std::shared_ptr<IBugReportView> viewOwner);
  ~BugReportPresenter();
  BugReportPresenter(const BugReportPresenter&) = delete;
  BugReportPresenter& operator=(const BugReportPresenter&) = delete;

  void OnSendReport(const std::wstring& description);
  void OnNotSendReport();
  // The page was never shown: the presenter's end leaves the dump to the
  // report's other offer.
  void KeepDump() { keepDump_ = true; }

 private:
  std::shared_ptr<IBugReportView> view_;
  bool keepDump_ = false;
};

}  // namespace TrelisInstaller

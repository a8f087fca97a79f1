/*
 * Connects the page's two events to the crash code: one passes the description on, the other
 * cleans up the dump, and the destructor cleans up too unless told to keep it.
 */
#include "pages/BugReportPresenter.h"

#include "crash/BugReport.h"
#include "crash/CrashDump.h"

namespace TrelisInstaller {

BugReportPresenter::BugReportPresenter(IBugReportView* view, std::shared_ptr<IBugReportView> viewOwner)
    : view_(std::move(viewOwner)) {
  // Both handlers capture a bare this, so the presenter must outlive any event the view raises.
  view->SubscribeSendReport([this](const std::wstring& description) { OnSendReport(description); });
  view->SubscribeNotSendReport([this] { OnNotSendReport(); });
}

BugReportPresenter::~BugReportPresenter() {
  // After a declined report this is the second cleanup call.
  if (!keepDump_) CleanupCrashDumpIfNeed();
  view_.reset();
}

void BugReportPresenter::OnSendReport(const std::wstring& description) {
  _SendReport(description);
}

void BugReportPresenter::OnNotSendReport() {
  CleanupCrashDumpIfNeed();
}

}  // namespace TrelisInstaller

/*
 * Forwards the calls of the pages to the controller, through a pointer that the controller's end
 * sets to null. Every call goes through Controller, so a page that outlives the controller gets an
 * exception and not a dangling call.
 */
#include "controller/PageServicesImpl.h"

#include <stdexcept>

#include "controller/ViewHolderImpl.h"
#include "pages/IMainFarme.h"

namespace TrelisInstaller {

ViewHolderImpl& PageServicesImpl::Controller() const {
  // The atomic is read once into a local, so the test and the returned reference use the same
  // value even if Detach runs in between. The pointer owns nothing: Detach has to come before the
  // controller is destroyed, and calls already under way must have ended by then.
  ViewHolderImpl* controller = controller_;
  if (!controller) throw std::runtime_error("The controller of the pages has gone");
  return *controller;
}

void PageServicesImpl::ShowView(const std::string& page, bool checkApps) {
  Controller().ShowView(page, checkApps);
}

std::string PageServicesImpl::GetCurrentPage() {
  return Controller().GetCurrentPage();
}

std::string PageServicesImpl::GetPreviousPage() {
  return Controller().GetPreviousPage();
}

void PageServicesImpl::GoInstall(const std::string& fromPage) {
  Controller().GoInstall(fromPage);
}

void PageServicesImpl::DoInstall(bool checkRunning) {
  Controller().DoInstall(checkRunning);
}

void PageServicesImpl::StartFeatureDetection() {
  Controller().StartFeatureDetection();
}

void PageServicesImpl::ContinueInBackground(bool background) {
  Controller().ContinueInBackground(background);
}

bool PageServicesImpl::IsRequestRun() const {
  return Controller().IsRequestRun();
}

boost::shared_ptr<IMainFarme> PageServicesImpl::GetMainFrame() {
  return Controller().GetMainFrame();
}

void PageServicesImpl::DisableCloseButton() {
  Controller().DisableCloseButton();
}

void PageServicesImpl::SetLanguage(unsigned localeId) {
  Controller().SetLanguage(localeId);
}

std::wstring PageServicesImpl::GetLanguage() {
  return Controller().GetLanguage();
}

bool PageServicesImpl::CheckSignature() {
  return Controller().CheckSignature();
}

}  // namespace TrelisInstaller

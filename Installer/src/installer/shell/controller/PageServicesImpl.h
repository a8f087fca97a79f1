// The controller's services as its pages reach them. The pages may hold them
// longer than the controller lives: once the controller has gone, every call
// throws std::runtime_error.
#pragma once

#include <atomic>
#include <string>

#include "controller/PageServices.h"

class ViewHolderImpl;

namespace TrelisInstaller {

class PageServicesImpl : public IPageServices {
 public:
  explicit PageServicesImpl(ViewHolderImpl& controller) : controller_(&controller) {}
  // The controller's end: later calls throw.
  void Detach() { controller_ = nullptr; }

  void ShowView(const std::string& page, bool checkApps) override;
  std::string GetCurrentPage() override;
  std::string GetPreviousPage() override;

  void GoInstall(const std::string& fromPage) override;
  void DoInstall(bool checkRunning) override;
  void StartFeatureDetection() override;
  void ContinueInBackground(bool background) override;
  bool IsRequestRun() const override;

  boost::shared_ptr<IMainFarme> GetMainFrame() override;
  void DisableCloseButton() override;

  void SetLanguage(unsigned localeId) override;
  std::wstring GetLanguage() override;

  bool CheckSignature() override;

 private:
  ViewHolderImpl& Controller() const;

  std::atomic<ViewHolderImpl*> controller_;
};

}  // namespace TrelisInstaller

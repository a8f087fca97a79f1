// The page "proxy.htm": whether the installer's own requests go through a
// proxy, its IPv4 address and port and the credentials it asks for. Every
// change is validated at once and kept in the run's proxy record; NEXT and
// BACK save the record to the user's options file and go back to the custom
// setup.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pages/FrameView.h"
#include "pages/IPageSwitch.h"
#include "pages/WindowPresenter.h"

namespace TrelisInstaller {

class IProxyView {
 public:
  virtual ~IProxyView() = default;
  // Fills the page from the user's system proxy; nothing for an empty host.
  virtual void ShowSystemProxy(const std::wstring& host, const std::wstring& port, const std::wstring& user,
                               const std::wstring& password) = 0;
};

class ProxyPresenter : public WindowPresenter<IProxyView> {
 public:
  // The user's system proxy into the page, else the "Failed to get proxy
  // settings" popup.
  void GetSystemProxy();
};

class ProxyView : public FrameView<ProxyPresenter>, public IProxyView {
 public:
  ProxyView(const std::wstring& pagePath, GuiFramework::ViewContext context,
            std::shared_ptr<IPageSwitch> pages);

  void InitializeComplete() override;
  // Shows the proxy record (its address in the input's three-digit form)
  // and validates.
  void OnShow() override;
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;
  // Delete and Backspace in the address input validate at once.
  BOOL HandleKey(html::Element* element, html::KeyParams& params) override;
  void ShowSystemProxy(const std::wstring& host, const std::wstring& port, const std::wstring& user,
                       const std::wstring& password) override;

 private:
  void UseProxyChanged();
  // Marks the fields, enables NEXT and the test button by what is valid and
  // stores the valid texts with the two flags in the run's proxy record.
  void Validate();
  void EnableProxyFields(bool enable);
  void EnableAuthenticationFields(bool enable);
  bool IsChecked(const char* selector);
  void SetChecked(const char* selector, bool checked);
  // Valid, invalid, or neither (empty).
  void Mark(const char* container, std::optional<bool> valid);
  std::wstring ValueOf(const char* selector);
  void SetValueOf(const char* selector, const std::wstring& value);

  const std::shared_ptr<IPageSwitch> pages_;
};

}  // namespace TrelisInstaller

/*
 * Keeps the proxy page and the run's proxy record in step. OnShow copies the record into the
 * inputs; after that an edit, a changed checkbox, or Delete or Backspace in the address leads to
 * Validate, which builds the record from the page, marks the fields and switches the buttons. The
 * buttons that leave the page therefore save or drop the record without reading the inputs again.
 * The system's settings come in through the presenter, which calls back into ShowSystemProxy, and
 * pass through Validate too.
 */
#include "pages/ProxyView.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include <winsim/html.h>
#include <winsim/text.h>

#include "l10n/Localizer.h"
#include "options/OptionsImpl.h"
#include "options/ProxyFields.h"
#include "pages/ElementMatch.h"
#include "pages/Popups.h"
#include "proxyinfo/SystemProxyInfo.h"

namespace TrelisInstaller {
namespace {

constexpr char kCustomSetupPage[] = "custom-setup.htm";
constexpr UINT kDelete = 46;
constexpr UINT kBackspace = 8;

// The authentication checkbox belongs to this group, so it cannot be changed while the proxy is
// off. The credential inputs are switched separately, since they depend on that checkbox as well.
constexpr const char* kProxyFields[] = {"#ip-adress-h", "#ip-adress", "#port-h", "#port", "#proxy-auth"};
constexpr const char* kAuthenticationFields[] = {"#username-h", "#username", "#pass-h", "#pass"};

Options::IOptions& RunOptions() {
  return Options::OptionsImpl::Instance();
}

}  // namespace

void ProxyPresenter::GetSystemProxy() {
  // The settings are already there once the object is constructed; an empty host means none were
  // found and leads to the popup.
  const SystemProxyInfo system;
  if (!system.host.empty()) {
    if (IProxyView* view = GetView())
      view->ShowSystemProxy(system.host, system.port, system.user, system.password);
    return;
  }
  ShowSimpleErrorPopup(
      __getttext_translate(L"Failed to get proxy settings. Please try to enter them manually if "
                           L"you use a Proxy Server."),
      false);
}

// `pages` must not be empty: OnShow and the buttons use it without a test.
ProxyView::ProxyView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                     std::shared_ptr<IPageSwitch> pages)
    : FrameView(pagePath, context), pages_(std::move(pages)) {
  presenter_->SetView(this);
}

void ProxyView::InitializeComplete() {
  SetValueOf("#ip-adress", L"");
}

void ProxyView::OnShow() {
  FrameView::OnShow();
  if (pages_->GetPreviousPage() == kCustomSetupPage) select("#next").collapse();
  // Without a record the page keeps the state it has, and the Validate below makes the first
  // record from it.
  if (const auto record = RunOptions().GetProxyInfo()) {
    SetChecked("#use-proxy", record->useProxy);
    SetChecked("#proxy-auth", record->requiresAuthentication);
    EnableProxyFields(record->useProxy);
    EnableAuthenticationFields(record->requiresAuthentication);
    SetValueOf("#ip-adress", winsim::FromUtf8(Options::ShownAddress(record->ip)));
    SetValueOf("#port", winsim::FromUtf8(record->port));
    SetValueOf("#username", winsim::FromUtf8(record->user));
    SetValueOf("#pass", winsim::FromUtf8(record->pass));
  }
  Validate();
}

BOOL ProxyView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd == html::EDIT_VALUE_CHANGED) {
    Validate();
    return 0;
  }
  if (params.cmd != html::BUTTON_CLICK) return 0;
  if (ElementMatches(params.he, "#next")) {
    RunOptions().SaveProxy();
    pages_->ShowView(kCustomSetupPage, true);
  } else if (ElementMatches(params.he, "#back")) {
    // Validate does not disable BACK, so this may save while a field is invalid. What is saved
    // then is the record's last valid texts under the page's current flags.
    RunOptions().SaveProxy();
    pages_->ShowView(kCustomSetupPage, false);
  } else if (ElementMatches(params.he, "#cancel")) {
    // Cancelling drops the run's record and saves nothing, so readers of GetProxyInfo must expect
    // null.
    RunOptions().SetProxyInfo(nullptr);
    pages_->ShowView("interrupted.htm", true);
  } else if (ElementMatches(params.he, "#use-proxy")) {
    UseProxyChanged();
  } else if (ElementMatches(params.he, "#proxy-auth")) {
    EnableAuthenticationFields(IsChecked("#proxy-auth"));
    Validate();
  } else if (ElementMatches(params.he, "#get-proxy-settings")) {
    presenter_->GetSystemProxy();
  } else if (ElementMatches(params.he, "#test-proxy-settings")) {
    ShowTestingPopup();
  }
  return 0;
}

BOOL ProxyView::HandleKey(html::Element*, html::KeyParams& params) {
  if (params.cmd != (html::KEY_DOWN | html::SINKING)) return 0;
  if (params.keyCode != kDelete && params.keyCode != kBackspace) return 0;
  if (!ElementMatches(params.target, "#ip-adress")) return 0;
  Validate();
  // Delete marks the address invalid whatever Validate found, while Backspace leaves Validate's
  // mark. Just the mark changes here; the record and the buttons stay as Validate set them.
  if (params.keyCode == kDelete) Mark("#div-ip", false);
  return 0;
}

void ProxyView::ShowSystemProxy(const std::wstring& host, const std::wstring& port, const std::wstring& user,
                                const std::wstring& password) {
  if (host.empty()) return;
  SetChecked("#use-proxy", true);
  EnableProxyFields(true);
  // A host name stays as it is and is marked invalid: only addresses are taken.
  SetValueOf("#ip-adress", winsim::FromUtf8(Options::ShownAddress(winsim::ToUtf8(host))));
  SetValueOf("#port", port);
  SetValueOf("#username", user);
  // A password is what turns authentication on. A user name alone is filled in but leaves the
  // checkbox as it was.
  if (!password.empty()) {
    SetChecked("#proxy-auth", true);
    EnableAuthenticationFields(true);
    SetValueOf("#pass", password);
  }
  Validate();
}

void ProxyView::UseProxyChanged() {
  const bool use = IsChecked("#use-proxy");
  EnableProxyFields(use);
  // Reads the authentication box before the next line clears it. With the proxy off both flags end
  // up false, while the credential texts stay in their inputs.
  EnableAuthenticationFields(use && IsChecked("#proxy-auth"));
  if (!use) SetChecked("#proxy-auth", false);
  Validate();
}

// Works from the checkboxes and inputs alone, so they must be set before the call. Example: proxy
// and authentication on, address, port and user valid, password empty. Then passOk is false, the
// test button and NEXT are disabled, and the stored record gets both flags true but keeps its
// earlier texts.
void ProxyView::Validate() {
  const bool use = IsChecked("#use-proxy");
  const bool auth = IsChecked("#proxy-auth");
  auto record = std::make_shared<Options::ProxyInfo>();
  record->useProxy = use;
  record->requiresAuthentication = auth;
  // These start true so that a field not in use cannot block NEXT. With the proxy off all four
  // stay true, and a record with empty texts replaces the old one.
  bool ipOk = true, portOk = true, userOk = true, passOk = true;
  if (use) {
    std::wstring address = ValueOf("#ip-adress");
    address.erase(std::remove_if(address.begin(), address.end(), [](wchar_t c) { return std::iswspace(c); }),
                  address.end());
    const std::string addressText = winsim::ToUtf8(address);
    ipOk = Options::IsValidIPv4(addressText);
    Mark("#div-ip", ipOk);
    if (ipOk) record->ip = Options::RecordAddress(addressText);
    const std::string port = winsim::ToUtf8(ValueOf("#port"));
    portOk = Options::IsValidPort(port);
    Mark("#div-port", portOk);
    if (portOk) record->port = port;
    if (auth) {
      record->user = winsim::ToUtf8(ValueOf("#username"));
      userOk = !record->user.empty();
      Mark("#div-user", userOk);
      const std::wstring password = ValueOf("#pass");
      passOk = !password.empty();
      Mark("#div-pass", passOk);
      if (passOk) record->pass = winsim::ToUtf8(password);
    } else {
      Mark("#div-user", std::nullopt);
      Mark("#div-pass", std::nullopt);
    }
  } else {
    for (const char* container : {"#div-ip", "#div-port", "#div-user", "#div-pass"})
      Mark(container, std::nullopt);
  }
  // Stricter than the test for NEXT: the proxy must also be in use, otherwise there is nothing to
  // test.
  const bool testable = use && ipOk && portOk && (!auth || (userOk && passOk));
  select("#test-proxy-settings").toggle_state(html::STATE_DISABLED, !testable);
  Options::IOptions& options = RunOptions();
  if (ipOk && portOk && userOk && passOk) {
    options.SetProxyInfo(std::move(record));
    select("#next").toggle_state(html::STATE_DISABLED, false);
    return;
  }
  // The record keeps its last valid texts; only its flags follow the page.
  const auto current = options.GetProxyInfo();
  // A copy is changed instead of the record itself, so code that already holds the shared pointer
  // does not see it change.
  auto kept =
      current ? std::make_shared<Options::ProxyInfo>(*current) : std::make_shared<Options::ProxyInfo>();
  kept->useProxy = use;
  kept->requiresAuthentication = auth;
  options.SetProxyInfo(std::move(kept));
  select("#next").toggle_state(html::STATE_DISABLED, true);
}

void ProxyView::EnableProxyFields(bool enable) {
  for (const char* field : kProxyFields) select(field).toggle_state(html::STATE_DISABLED, !enable);
}

void ProxyView::EnableAuthenticationFields(bool enable) {
  for (const char* field : kAuthenticationFields) select(field).toggle_state(html::STATE_DISABLED, !enable);
}

// An element the page lacks counts as unchecked.
bool ProxyView::IsChecked(const char* selector) {
  const auto found = select(selector);
  return !found.empty() && found.has_state(html::STATE_CHECKED);
}

void ProxyView::SetChecked(const char* selector, bool checked) {
  select(selector).toggle_state(html::STATE_CHECKED, checked);
}

// Setting one attribute removes the other, so a container never carries both "valid" and
// "notvalid".
void ProxyView::Mark(const char* container, std::optional<bool> valid) {
  auto found = select(container);
  if (!valid) {
    found.remove_attr("valid").remove_attr("notvalid");
  } else if (*valid) {
    found.set_attr("valid", L"").remove_attr("notvalid");
  } else {
    found.set_attr("notvalid", L"").remove_attr("valid");
  }
}

std::wstring ProxyView::ValueOf(const char* selector) {
  const auto found = select(selector);
  html::Value value;
  if (found.empty() || html::GetValue(found[0], &value) != html::DOM_OK) return {};
  if (const auto* text = std::get_if<std::wstring>(&value.data)) return *text;
  // The element may hand back a number instead of text, so an integer 8080 is returned as "8080".
  // A missing element, a failed read or another type gives an empty string.
  if (const auto* number = std::get_if<int>(&value.data)) return std::to_wstring(*number);
  return {};
}

void ProxyView::SetValueOf(const char* selector, const std::wstring& value) {
  const auto found = select(selector);
  if (found.empty()) return;
  html::Value text;
  text.data = value;
  html::SetValue(found[0], &text);
}

}  // namespace TrelisInstaller

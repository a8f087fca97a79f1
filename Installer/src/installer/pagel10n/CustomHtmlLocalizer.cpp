#include "pagel10n/CustomHtmlLocalizer.h"

#include <winsim/html.h>
#include <winsim/text.h>

#include "cppquery/Host.h"
#include "log/Log.h"
#include "views/IView.h"

namespace GuiFramework {
namespace {

// Selections in the document of a view's window.
class WindowDocument : public cppQuery::host {
 public:
  explicit WindowDocument(HWND window) { set_hwnd(window); }
};

std::wstring Attribute(html::Element* element, const char* name) {
  std::wstring value;
  html::GetAttributeByName(element, name, &value, nullptr);
  return value;
}

}  // namespace

void CustomHtmlLocalizer::Localize(std::shared_ptr<ILocale> locale, IView* view) {
  view->SetMediaVars(L"locale", locale->GetLangId());
  const WindowDocument document(view->GetHwnd());
  const auto localizer = view->GetViewContext().localizer;
  document.select("[localize]").each([&](html::Element* e) { LocalizeElement(localizer, e); });
  const auto frameLocalizer = view->GetViewContext().localizer;
  document.select("frame").find("[localize]").each([&](html::Element* e) {
    LocalizeElement(frameLocalizer, e);
  });
}

void CustomHtmlLocalizer::LocalizeSubtree(std::shared_ptr<ILocale> locale, IView* view,
                                          const cppQuery::element_set& elements) {
  view->SetMediaVars(L"locale", locale->GetLangId());
  const auto localizer = view->GetViewContext().localizer;
  elements.find("[localize]").each([&](html::Element* e) { LocalizeElement(localizer, e); });
}

void CustomHtmlLocalizer::LocalizeElement(const std::shared_ptr<ILocalizer>& localizer,
                                          html::Element* element) {
  std::wstring key = Attribute(element, "token");
  const std::wstring context = Attribute(element, "localize");
  if (key.empty()) {
    std::string inner;
    html::GetElementHtml(element, FALSE, &inner);
    key = winsim::FromUtf8(inner);
    html::SetAttributeByName(element, "token", key.c_str());
  }
  if (key.empty()) {
    LOG_INST(Error) << "tr failed because element content is empty";
    return;
  }
  const wchar_t* text = context.empty() ? localizer->Translate(key.c_str())
                                        : localizer->Translate(key.c_str(), context.c_str());
  if (!text || !*text) return;
  if (text == key.c_str()) {
    if (context.empty()) {
      LOG_INST(Debug) << "tr failed: " << Log::Excerpt(key);
    } else {
      LOG_INST(Debug) << "tr failed: " << Log::Excerpt(key) << " [" << Log::Excerpt(context) << "]";
    }
  }
  const std::string markup = winsim::ToUtf8(text);
  if (markup.empty()) {
    html::SetElementText(element, nullptr, 0);
  } else {
    html::SetElementHtml(element, reinterpret_cast<const BYTE*>(markup.data()),
                         static_cast<UINT>(markup.size()), html::SIH_REPLACE_CONTENT);
  }
}

}  // namespace GuiFramework

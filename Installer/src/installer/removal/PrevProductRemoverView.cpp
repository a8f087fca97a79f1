/*
 * Turns the finder's editions into check boxes and the check boxes back into choices. Each time
 * the page shows, OnShow builds one row per edition and writes the product id into the row's
 * markup; RecordChoices later parses that attribute and hands the result to the finder. The markup
 * is thus the one link between a box and its edition. NEXT records the choices, confirms them and
 * then goes on to the installation, in that order.
 */
#include "removal/PrevProductRemoverView.h"

#include <optional>

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/text.h>

#include "log/Log.h"
#include "pages/ElementMatch.h"
#include "removal/PrevProductRemover.h"

namespace TrelisInstaller {
namespace {

constexpr char kPage[] = "remover.htm";

// %1% is the product id and %2% the display name: id 7 gives the box "product-7" with
// product-id="7". RecordChoices finds the boxes by the class "product-check" and reads
// "product-id", so these names must change together.
const wchar_t kRow[] =
    L"<div class=\"check-wrap\"><button type=\"checkbox\" class=\"product-check\" id=\"product-%1%\" "
    L"product-id=\"%1%\" product-name=\"%2%\" checked><span></span></button><label "
    L"for=\"product-%1%\">%2%</label></div>";

// The edition a row names: its "product-id" in decimal, one of the editions;
// nothing for another text (0 would name the 2012 edition).
std::optional<pdfproducts::ProductID> ProductIdOf(const std::wstring& text) {
  // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  if (value < pdfproducts::kFirstProductId || value > pdfproducts::kLastProductId) return std::nullopt;
  return static_cast<pdfproducts::ProductID>(value);
}

}  // namespace

PrevProductRemoverView::PrevProductRemoverView(const std::wstring& pagePath,
                                               GuiFramework::ViewContext context, IPrevProductRemover& finder,
                                               GoInstall goInstall)
    : FrameView(pagePath, std::move(context)), finder_(finder), goInstall_(std::move(goInstall)) {
  presenter_->SetView(this);
}

PrevProductRemoverView::PrevProductRemoverView(const std::wstring& pagePath,
                                               GuiFramework::ViewContext context,
                                               std::shared_ptr<IRunRequests> requests)
    : PrevProductRemoverView(
          pagePath, std::move(context), GetPrevProductRemover(),
          [requests = std::move(requests)](const std::string& fromPage) { requests->GoInstall(fromPage); }) {}

void PrevProductRemoverView::OnShow() {
  FrameView::OnShow();
  const cppQuery::element_set& page = GetFrameElement();
  // Rows of an earlier showing go first; otherwise each edition would appear twice.
  page.find(".table-container > .check-wrap").detach();
  cppQuery::element_set container = page.find(".table-container");
  // The map is sorted by id, so the rows run from the oldest edition to the newest.
  for (const auto& [id, info] : finder_.GetProducts()) {
    const std::wstring name = winsim::FromUtf8(pdfproducts::GetProductDisplayName(id));
    container.append((boost::wformat(kRow) % static_cast<int>(id) % name).str());
  }
}

BOOL PrevProductRemoverView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_CLICK || !ElementMatches(params.he, "#next-btn")) return 0;
  // The choices must be in the finder before they are confirmed and the installation starts.
  RecordChoices();
  finder_.ConfirmSelection();
  goInstall_(kPage);
  return 0;
}

void PrevProductRemoverView::RecordChoices() {
  GetFrameElement().find(".product-check").each([this](html::Element* box) {
    const cppQuery::element_set row(box);
    const bool checked = row.has_state(html::STATE_CHECKED);
    const std::wstring idText = row.get_attr("product-id");
    const auto id = ProductIdOf(idText);
    if (!id) {
      LOG_INST(Warning) << "Ignored a row without a product id: \"" << Log::Excerpt(idText) << "\"";
      // Leaves the callback for this box alone; the remaining rows are still recorded.
      return;
    }
    LOG_INST(Debug) << (checked ? "Select to uninstall " : "UnSelect to uninstall ")
                    << Log::Excerpt(row.get_attr("product-name"));
    finder_.SelectProduct(*id, checked);
  });
}

}  // namespace TrelisInstaller

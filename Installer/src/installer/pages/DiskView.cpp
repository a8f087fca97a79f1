/*
 * Lists the fixed drives in an HTML table that is rebuilt on each show, so the free space and the
 * required size are read anew. The required size comes from the options, where the custom setup
 * page stores it, and is the same in every row. The back button asks the page switch which page
 * came before.
 */
#include "pages/DiskView.h"

#include <vector>

#include <winsim/files.h>
#include <winsim/html.h>

#include "fs/FSUtilBase.h"
#include "l10n/Localizer.h"
#include "l10n/Translated.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/MarkupText.h"

namespace TrelisInstaller {
namespace {

// Relies on the units being numbered consecutively from Bytes to TeraBytes; a value outside that
// range gives an empty name and not a read past the array.
std::wstring UnitName(FSUtilBase::SizeUnit unit) {
  static const wchar_t* const kNames[] = {L"B", L"KB", L"MB", L"GB", L"TB"};
  return unit >= FSUtilBase::Bytes && unit <= FSUtilBase::TeraBytes ? kNames[unit - FSUtilBase::Bytes] : L"";
}

// The roots of the fixed drives ("C:\"), in the order the system lists them.
std::vector<std::wstring> FixedDrives() {
  std::vector<std::wstring> drives;
  // The first call only asks for the length needed, which does not count the final null; hence the
  // one extra character in the buffer.
  const DWORD length = GetLogicalDriveStringsW(0, nullptr);
  if (length == 0) return drives;
  std::vector<WCHAR> buffer(length + 1, 0);
  const DWORD written = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A count above the buffer size means that the list grew between the two calls and was not
  // copied.
  if (written == 0 || written > buffer.size()) return drives;
  // The roots lie back to back, each with its own null, and an empty string ends the list: "C:\"
  // has 3 characters, so the step is 4.
  for (const WCHAR* root = buffer.data(); *root; root += std::wcslen(root) + 1)
    if (GetDriveTypeW(root) == DRIVE_FIXED) drives.emplace_back(root);
  return drives;
}

}  // namespace

DiskView::DiskView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                   std::shared_ptr<IPageSwitch> pages)
    : FrameView(pagePath, context), pages_(std::move(pages)) {
  presenter_->SetView(this);
}

void DiskView::OnShow() {
  FrameView::OnShow();
  BuildDriveTable();
}

void DiskView::BuildDriveTable() {
  const auto body = GetFrameElement();
  // Without this, each show would add another table to the container.
  body.find(".table-container > table").detach();
  std::wstring markup =
      L"<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" fixedrows=\"1\" "
      L".required-space-table><tr><th></th><th>" +
      EscapeMarkup(Translated(L"DISK SIZE")) + L"</th><th>" + EscapeMarkup(Translated(L"AVAILABLE")) +
      L"</th><th>" + EscapeMarkup(Translated(L"REQUIRED")) + L"</th></tr>";
  const std::wstring required = std::to_wstring(Options::OptionsImpl::Instance().GetEstimatedSize());
  for (const auto& drive : FixedDrives()) {
    FSUtilBase::SizeUnit unit = FSUtilBase::Auto;
    std::wstring size = FSUtilBase::GetDiskTotalSpaceText(drive, unit);
    size += L" " + UnitName(unit);
    // Reset because the size query may have replaced Auto with the unit it picked, which need not
    // suit the free space.
    unit = FSUtilBase::Auto;
    std::wstring available = FSUtilBase::GetDiskFreeSpaceText(drive, unit);
    available += L" " + UnitName(unit);
    markup += L"<tr><td><div .disk-name #disk>" + drive + L"</div></td><td>" + size + L"</td><td>" +
              available + L"</td><td>" + required + L" MB</td></tr>";
  }
  markup += L"</table>";
  body.find(".table-container").append(markup);
}

BOOL DiskView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#back")) {
    pages_->ShowView(pages_->GetPreviousPage(), false);
  }
  return 0;
}

}  // namespace TrelisInstaller

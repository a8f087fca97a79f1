/*
 * Decides what has to survive a removal, by comparing the edition's names with those of the
 * staying editions and by searching the installed products for the maker's names.
 */
#include "removal/SharedItems.h"

#include <string>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/text.h>

namespace RemovalTool {
namespace {

std::wstring Publisher(const wchar_t* product) {
  wchar_t buffer[256] = {};
  // The size includes the final null; a publisher of 256 or more characters fails the call and
  // counts as empty.
  DWORD chars = 256;
  return MsiGetProductInfoW(product, INSTALLPROPERTY_PUBLISHER, buffer, &chars) == ERROR_SUCCESS ? buffer
                                                                                                 : L"";
}

bool IsEarlierMaker(const std::wstring& publisher) {
  for (EditionId id : AllEditions())
    if (winsim::EqualsNoCase(publisher, Edition(id).companyFolder)) return true;
  return false;
}

}  // namespace

KeptItems SharedWithStaying(const EditionData& edition, const std::set<EditionId>& staying) {
  KeptItems keep;
  for (EditionId id : staying) {
    if (id == edition.id) continue;
    const EditionData& other = Edition(id);
    // One side is made a std::wstring so that the texts are compared.
    if (std::wstring(other.uninstallEntry) == edition.uninstallEntry) keep.uninstallKey = true;
    if (std::wstring(other.productName) == edition.productName) keep.productItems = true;
  }
  return keep;
}

bool EarlierMakerProductInstalled() {
  // A product code has 38 characters with its braces, plus the null.
  wchar_t product[39] = {};
  for (DWORD index = 0; MsiEnumProductsW(index, product) == ERROR_SUCCESS; ++index)
    if (IsEarlierMaker(Publisher(product))) return true;
  return false;
}

}  // namespace RemovalTool

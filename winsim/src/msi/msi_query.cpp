// The Windows Installer query calls over the registration.
#include <cstring>
#include <map>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/text.h>

#include "installer_registration.h"

namespace {

using namespace winsim::msi;

// Packing and unpacking brings a caller's spelling into the form the registration functions take.
// Callers check IsGuidText first, since the text is not checked here.
std::wstring Canonical(LPCWSTR code) {
  return UnpackGuid(PackGuid(code));
}

// No length is passed: the caller's buffer must hold the 38 characters of a braced GUID and the
// terminator, 39 in all.
UINT CopyCode(const std::wstring& code, LPWSTR buffer) {
  std::memcpy(buffer, code.c_str(), (code.size() + 1) * sizeof(wchar_t));
  return ERROR_SUCCESS;
}

// Where a product information name is kept: the advertised information or
// the install properties, and under which value name.
struct Source {
  // PackageName is marked true as well, though MsiGetProductInfoW reads it from the source list.
  bool advertised;
  const wchar_t* valueName;
};

// Built once, on the first call. The keys are strings, so a lookup compares text, with case, and
// not the callers' pointers.
const std::map<std::wstring, Source>& Properties() {
  static const std::map<std::wstring, Source> properties = {
      {INSTALLPROPERTY_PRODUCTNAME, {true, L"ProductName"}},
      {INSTALLPROPERTY_PACKAGECODE, {true, L"PackageCode"}},
      {INSTALLPROPERTY_VERSION, {true, L"Version"}},
      {INSTALLPROPERTY_LANGUAGE, {true, L"Language"}},
      {INSTALLPROPERTY_VERSIONSTRING, {false, L"DisplayVersion"}},
      {INSTALLPROPERTY_INSTALLEDPRODUCTNAME, {false, L"DisplayName"}},
      {INSTALLPROPERTY_PUBLISHER, {false, L"Publisher"}},
      {INSTALLPROPERTY_INSTALLLOCATION, {false, L"InstallLocation"}},
      {INSTALLPROPERTY_INSTALLSOURCE, {false, L"InstallSource"}},
      {INSTALLPROPERTY_INSTALLDATE, {false, L"InstallDate"}},
      {INSTALLPROPERTY_LOCALPACKAGE, {false, L"LocalPackage"}},
      {INSTALLPROPERTY_VERSIONMAJOR, {false, L"VersionMajor"}},
      {INSTALLPROPERTY_VERSIONMINOR, {false, L"VersionMinor"}},
      {INSTALLPROPERTY_HELPLINK, {false, L"HelpLink"}},
      {INSTALLPROPERTY_URLINFOABOUT, {false, L"URLInfoAbout"}},
      {INSTALLPROPERTY_PACKAGENAME, {true, L"PackageName"}},
  };
  return properties;
}

}  // namespace

UINT MsiEnumProductsW(DWORD index, LPWSTR productCode) {
  if (!productCode) return ERROR_INVALID_PARAMETER;
  // The list is read anew for each call, so an index refers to the registration as it stands now.
  // With two products, 0 and 1 succeed and 2 ends the enumeration; a product removed between calls
  // shifts those after it.
  const auto products = RegisteredProducts();
  if (index >= products.size()) return ERROR_NO_MORE_ITEMS;
  return CopyCode(products[index], productCode);
}

UINT MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productCode) {
  if (reserved != 0 || !productCode || !IsGuidText(upgradeCode)) return ERROR_INVALID_PARAMETER;
  const auto products = RelatedProducts(Canonical(upgradeCode));
  if (index >= products.size()) return ERROR_NO_MORE_ITEMS;
  return CopyCode(products[index], productCode);
}

UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, LPDWORD valueChars) {
  // A buffer without a size is refused, but both may be null: the call then just tells whether the
  // product and the property are known.
  if (!IsGuidText(product) || !property || (value && !valueChars)) return ERROR_INVALID_PARAMETER;
  const std::wstring code = Canonical(product);
  if (!IsRegistered(code)) return ERROR_UNKNOWN_PRODUCT;
  const auto source = Properties().find(property);
  if (source == Properties().end()) return ERROR_UNKNOWN_PROPERTY;

  std::wstring text;
  if (source->second.advertised) {
    // An absent value becomes empty text and still succeeds; ERROR_UNKNOWN_PROPERTY is kept for
    // names outside the table.
    text = (source->first == INSTALLPROPERTY_PACKAGENAME ? SourceListValue(code, source->second.valueName)
                                                         : AdvertisedValue(code, source->second.valueName))
               .value_or(L"");
    // The package code is registered in packed form. Empty text stays as it is, since there is
    // nothing to unpack.
    if (source->first == INSTALLPROPERTY_PACKAGECODE && !text.empty()) text = UnpackGuid(text);
  } else {
    text = InstallPropertyValue(code, source->second.valueName).value_or(L"");
  }
  if (!valueChars) return ERROR_SUCCESS;
  // The caller's size is saved before the text's length, without terminator, overwrites it. For
  // "1.2.3" a room of 5 gives ERROR_MORE_DATA and a room of 6 succeeds; both report 5.
  const DWORD room = *valueChars;
  *valueChars = static_cast<DWORD>(text.size());
  if (!value) return ERROR_SUCCESS;
  if (room <= text.size()) {
    // With a room of 0 there is no space even for the terminator.
    if (room > 0) value[0] = L'\0';
    return ERROR_MORE_DATA;
  }
  std::memcpy(value, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return ERROR_SUCCESS;
}

INSTALLSTATE MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature) {
  if (!IsGuidText(product) || !feature || !*feature) return INSTALLSTATE_INVALIDARG;
  const std::wstring code = Canonical(product);
  // An unregistered product is answered here, before its features are looked at.
  if (!IsRegistered(code)) return INSTALLSTATE_UNKNOWN;
  return FeatureState(code, feature);
}

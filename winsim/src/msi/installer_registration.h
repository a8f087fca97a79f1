// The registration of installed products as Windows Installer keeps it in the
// registry (see msi.h for the keys). Codes are braced upper-case GUID texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/msi.h>

namespace winsim::msi {

// True for a braced GUID text, the form of product and component codes.
bool IsGuidText(LPCWSTR text);

// Products registered on the machine, in the registry's order.
std::vector<std::wstring> RegisteredProducts();
bool IsRegistered(const std::wstring& productCode);
// Products registered under an upgrade code.
std::vector<std::wstring> RelatedProducts(const std::wstring& upgradeCode);

// A value of the product's advertised information (Classes\Installer\Products)
// or of its install properties, as text (numbers in decimal); nothing when the
// value is absent.
std::optional<std::wstring> AdvertisedValue(const std::wstring& productCode, const std::wstring& name);
// A value of the product's source list (PackageName, LastUsedSource).
std::optional<std::wstring> SourceListValue(const std::wstring& productCode, const std::wstring& name);
std::optional<std::wstring> InstallPropertyValue(const std::wstring& productCode, const std::wstring& name);

// The product's features and their parents, in the order they were registered.
std::vector<std::pair<std::wstring, std::wstring>> RegisteredFeatures(const std::wstring& productCode);

INSTALLSTATE FeatureState(const std::wstring& productCode, const std::wstring& feature);

}  // namespace winsim::msi

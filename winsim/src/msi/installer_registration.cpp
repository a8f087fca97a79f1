// Reading the Windows Installer registration from the registry.
#include "installer_registration.h"

#include <cstring>
#include <cwchar>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/text.h>

namespace winsim::msi {
namespace {

// "{" 8-4-4-4-12 hexadecimal digits "}"
constexpr size_t kGuidChars = 38;

// Both prefixes end in a backslash, so a subkey name or a packed code is appended as it is.
constexpr wchar_t kClassesInstaller[] = L"SOFTWARE\\Classes\\Installer\\";
constexpr wchar_t kUserDataProducts[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\";

// Owns a key of the local machine opened for reading and closes it at the end of its scope. A key
// that cannot be opened, for whatever reason, tests false. Copying is barred because two owners
// would close the same handle.
class Key {
 public:
  explicit Key(const std::wstring& path) {
    // The 64-bit view is named outright, so a 32-bit process is not redirected to its own part of
    // SOFTWARE.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key_) !=
        ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::vector<std::wstring> SubkeyNames(const Key& key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Set anew for each name, because the call replaces it with the length of the name it
    // returned.
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  return names;
}

// Ends at the first failed call, the regular end of the list among them, and returns the names
// found so far. The buffer has room for the longest value name the registry allows, 16383
// characters, and its null.
std::vector<std::wstring> ValueNames(const Key& key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD length = 16384;
    if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  return names;
}

constexpr size_t kFirstReadBytes = 1024;

// A value as text: strings as stored, numbers in decimal.
std::optional<std::wstring> ReadValue(const Key& key, const std::wstring& name) {
  if (!key) return std::nullopt;
  // Most values fit the first buffer and are read once; a longer one is read again at its size.
  std::vector<BYTE> data(kFirstReadBytes);
  DWORD type = 0, size = static_cast<DWORD>(data.size());
  LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
  // The failed call has put the needed number of bytes in `size`, so the second read gets a buffer
  // that fits.
  if (status == ERROR_MORE_DATA) {
    data.resize(size);
    status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &size);
  }
  if (status != ERROR_SUCCESS) return std::nullopt;
  // A number is returned as its decimal text: a stored 5 gives "5".
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof(number));
    return std::to_wstring(number);
  }
  // Values of other types, such as binary ones, look to the caller like a missing value.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // `size` counts bytes, and a stored string may come with or without its null; trailing nulls are
  // cut so that comparisons see the text alone.
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The place in the braced text of each digit of the packed form: the first three groups reversed, then
// each byte of the last two groups with its two digits swapped.
constexpr unsigned char kDigitAt[32] = {8,  7,  6,  5,  4,  3,  2,  1,  13, 12, 11, 10, 18, 17, 16, 15,
                                        21, 20, 23, 22, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35};

// A hexadecimal digit in upper case; 0 for any other character.
wchar_t UpperHexDigit(wchar_t c) {
  if (c >= L'a' && c <= L'f') return static_cast<wchar_t>(c - L'a' + L'A');
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') ? c : L'\0';
}

}  // namespace

// Takes only the braced form with hyphens at 9, 14, 19 and 24 and returns empty text for anything
// else. {12345678-9ABC-DEF0-1234-56789ABCDEF0} becomes 87654321CBA90FED21436587A9CBED0F: the first
// digit comes from place 8, the last from place 35.
std::wstring PackGuid(std::wstring_view guid) {
  if (guid.size() != 38 || guid.front() != L'{' || guid.back() != L'}') return {};
  if (guid[9] != L'-' || guid[14] != L'-' || guid[19] != L'-' || guid[24] != L'-') return {};
  std::wstring packed(32, L'0');
  for (size_t i = 0; i < 32; ++i)
    if (!(packed[i] = UpperHexDigit(guid[kDigitAt[i]]))) return {};
  return packed;
}

// Null is refused before the length is taken; the hyphens and digits are left to PackGuid().
bool IsGuidText(LPCWSTR text) {
  return text && std::wcslen(text) == kGuidChars && !PackGuid(text).empty();
}

// Reverses PackGuid() with the same table, writing to the places it read from; the template
// supplies braces and hyphens. A wrong length or a character that is no hexadecimal digit gives
// empty text, by which callers skip foreign names.
std::wstring UnpackGuid(std::wstring_view packed) {
  if (packed.size() != 32) return {};
  std::wstring guid = L"{00000000-0000-0000-0000-000000000000}";
  for (size_t i = 0; i < 32; ++i)
    if (!(guid[kDigitAt[i]] = UpperHexDigit(packed[i]))) return {};
  return guid;
}

std::vector<std::wstring> RegisteredProducts() {
  std::vector<std::wstring> products;
  const Key key(std::wstring(kClassesInstaller) + L"Products");
  if (!key) return products;
  for (const std::wstring& packed : SubkeyNames(key))
    if (std::wstring code = UnpackGuid(packed); !code.empty()) products.push_back(std::move(code));
  return products;
}

// The test for empty text is needed: without it a malformed code would leave the path of the
// Products key itself, and the answer would be true whenever that key exists.
bool IsRegistered(const std::wstring& productCode) {
  const std::wstring packed = PackGuid(productCode);
  return !packed.empty() && static_cast<bool>(Key(std::wstring(kClassesInstaller) + L"Products\\" + packed));
}

// The products are the value names under the upgrade code, in packed form. A name left behind by a
// product that is no longer registered is passed over.
std::vector<std::wstring> RelatedProducts(const std::wstring& upgradeCode) {
  std::vector<std::wstring> products;
  const std::wstring packed = PackGuid(upgradeCode);
  if (packed.empty()) return products;
  const Key key(std::wstring(kClassesInstaller) + L"UpgradeCodes\\" + packed);
  if (!key) return products;
  for (const std::wstring& name : ValueNames(key))
    if (std::wstring code = UnpackGuid(name); !code.empty() && IsRegistered(code)) products.push_back(code);
  return products;
}

// The product code must be well formed, here and in the two queries below: PackGuid() gives empty
// text for another, and the path would then not name a product.
std::optional<std::wstring> AdvertisedValue(const std::wstring& productCode, const std::wstring& name) {
  return ReadValue(Key(std::wstring(kClassesInstaller) + L"Products\\" + PackGuid(productCode)), name);
}

std::optional<std::wstring> SourceListValue(const std::wstring& productCode, const std::wstring& name) {
  return ReadValue(
      Key(std::wstring(kClassesInstaller) + L"Products\\" + PackGuid(productCode) + L"\\SourceList"), name);
}

std::optional<std::wstring> InstallPropertyValue(const std::wstring& productCode, const std::wstring& name) {
  return ReadValue(Key(kUserDataProducts + PackGuid(productCode) + L"\\InstallProperties"), name);
}

// Each value is named after a feature and holds its parent's name. The pairs keep the registry's
// order, which MsiEnumFeaturesW() indexes; a parent that cannot be read as text becomes empty.
std::vector<std::pair<std::wstring, std::wstring>> RegisteredFeatures(const std::wstring& productCode) {
  std::vector<std::pair<std::wstring, std::wstring>> features;
  const Key key(std::wstring(kClassesInstaller) + L"Features\\" + PackGuid(productCode));
  if (!key) return features;
  for (const std::wstring& name : ValueNames(key))
    features.emplace_back(name, ReadValue(key, name).value_or(L""));
  return features;
}

// Looks at the user data first. A feature without a value there is advertised if the Features key
// under Classes lists it, else unknown. With a value, the first character decides: \x02 means
// absent, "?" means run from source, and anything else, empty text included, means local.
INSTALLSTATE FeatureState(const std::wstring& productCode, const std::wstring& feature) {
  const std::wstring packed = PackGuid(productCode);
  const auto state = ReadValue(Key(kUserDataProducts + packed + L"\\Features"), feature);
  if (!state) {
    const bool listed =
        ReadValue(Key(std::wstring(kClassesInstaller) + L"Features\\" + packed), feature).has_value();
    return listed ? INSTALLSTATE_ADVERTISED : INSTALLSTATE_UNKNOWN;
  }
  if (!state->empty() && (*state)[0] == L'\x02') return INSTALLSTATE_ABSENT;
  if (!state->empty() && (*state)[0] == L'?') return INSTALLSTATE_SOURCE;
  return INSTALLSTATE_LOCAL;
}

}  // namespace winsim::msi

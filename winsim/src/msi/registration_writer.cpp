/*
 * Turns a product record into the registry keys that describe an installed product, takes them
 * away again, and reads back which products use which components. Writing goes through WriteKey,
 * which throws on a failed call. Removal goes through helpers that treat a key they cannot open as
 * nothing to remove. Products and components appear in key and value names as packed codes, so
 * codes pass through PackGuid on the way in and UnpackGuid on the way out. Nothing here undoes a
 * half-done write; that rests with the caller's transaction.
 */
#include "registration_writer.h"

#include <cstring>
#include <ctime>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/subkeys.h>
#include <winsim/text.h>

#include "installer_registration.h"

namespace winsim::msi {
namespace {

constexpr wchar_t kClasses[] = L"SOFTWARE\\Classes\\Installer\\";
constexpr wchar_t kUserData[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\";
constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The longest key path of a component that is kept, in characters with its terminating null.
constexpr size_t kMaxKeyPathChars = 1024;

// Owns one registry key opened for writing, created if it is absent. It cannot be copied, because
// two owners would close the same handle twice.
class WriteKey {
 public:
  HKEY Handle() const { return key_; }

  // RegCreateKeyExW also creates missing parent keys and opens an existing key with its values
  // intact, so callers that need a fresh key delete it first. When this throws, the destructor
  // does not run, and no handle is open that would need it.
  WriteKey(HKEY root, const std::wstring& path, REGSAM view) {
    const LSTATUS status =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key_, nullptr);
    if (status != ERROR_SUCCESS)
      throw RegistryWriteError("cannot create " + ToUtf8(path) + ": " + std::to_string(status));
  }
  ~WriteKey() { RegCloseKey(key_); }
  WriteKey(const WriteKey&) = delete;
  WriteKey& operator=(const WriteKey&) = delete;

  // The size is in bytes, and for string types it has to include the terminating null, as the
  // callers here arrange.
  void Set(const std::wstring& name, DWORD type, const void* data, size_t bytes) {
    const LSTATUS status = RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                          static_cast<DWORD>(bytes));
    if (status != ERROR_SUCCESS)
      throw RegistryWriteError("cannot set " + ToUtf8(name) + ": " + std::to_string(status));
  }
  void String(const std::wstring& name, const std::wstring& value) {
    // The terminating null is stored too: "ab" takes (2 + 1) * sizeof(wchar_t) bytes.
    Set(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
  }
  void Dword(const std::wstring& name, DWORD value) { Set(name, REG_DWORD, &value, sizeof(value)); }

 private:
  HKEY key_ = nullptr;
};

// Deletes a key with all below it in one registry view. A key that cannot be opened counts as
// already gone, so removal can be repeated.
void DeleteTree(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  // With a null subkey this empties the key but leaves the key itself, which is why a second
  // delete follows. Its status is not needed: RegDeleteKeyExW refuses a key that still has
  // subkeys, and that failure throws.
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  const LSTATUS status = RegDeleteKeyExW(root, path.c_str(), view, 0);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    throw RegistryWriteError("cannot delete " + ToUtf8(path) + ": " + std::to_string(status));
}

// Gives an empty list both for a key without values and for one that cannot be opened.
// RemoveProductRegistration takes either to mean that no product is left under an upgrade code.
std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path, REGSAM view) {
  std::vector<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    // The length goes in as the buffer's capacity and comes out as the name's length without its
    // null, so it has to be set again on each turn.
    DWORD length = 512;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// A missing key or value is no error: the value is gone either way.
void DeleteValue(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
}

// Removes the product (packed code) from the clients of one component, and the
// component when that leaves it without clients. Throws with `components`
// closed.
void RemoveClientOf(HKEY components, const std::wstring& name, const std::wstring& packed) {
  HKEY component = nullptr;
  if (RegOpenKeyExW(components, name.c_str(), 0, KEY_ALL_ACCESS, &component) != ERROR_SUCCESS) return;
  RegDeleteValueW(component, packed.c_str());
  DWORD values = 0;
  // A failed query counts as not empty, so a component is deleted only when it is known to have no
  // clients left.
  const bool empty = RegQueryInfoKeyW(component, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                     values == 0;
  RegCloseKey(component);
  if (!empty) return;
  // Given a subkey name, RegDeleteTreeW removes that key itself as well as its contents.
  const LSTATUS status = RegDeleteTreeW(components, name.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    // The caller's own close is skipped by the throw, so the handle is closed here first.
    RegCloseKey(components);
    throw RegistryWriteError("cannot delete component " + ToUtf8(name) + ": " + std::to_string(status));
  }
}

// Removes the product from the clients of every component, and each
// component left without clients, through one handle on their key. With
// `clients`, only the components listed there are visited, and one the
// product was the only client of goes in one call.
void RemoveComponentClient(const std::wstring& productCode, const std::wstring& packed,
                           const ComponentClients* clients) {
  HKEY components = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUserData + std::wstring(L"Components")).c_str(), 0,
                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, &components) != ERROR_SUCCESS)
    return;
  std::vector<std::wstring> names;
  if (clients) {
    std::vector<std::wstring> sole;  // the components the product alone used: they go whole, together
    for (const auto& [component, products] : *clients) {
      // The match is exact, so productCode must be spelled as in the map. If component A lists
      // products P and Q, and B lists only P, removing P puts A in names, to lose one value, and B
      // in sole, to be deleted whole.
      if (!products.contains(productCode)) continue;
      (products.size() > 1 ? names : sole).push_back(PackGuid(component));
    }
    if (const LSTATUS status = registry::DeleteSubkeyTrees(components, sole); status != ERROR_SUCCESS) {
      RegCloseKey(components);
      throw RegistryWriteError("cannot delete the components of " + ToUtf8(productCode) + ": " +
                               std::to_string(status));
    }
  } else {
    // Without a client list every component key has to be tried. The names are gathered before
    // anything is deleted, since deleting keys during an enumeration by index would shift the rest
    // and skip some.
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(components, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      // Subkeys whose names are not packed codes are left alone.
      if (std::wstring code(name, length); !UnpackGuid(code).empty()) names.push_back(std::move(code));
    }
  }
  for (const std::wstring& name : names) RemoveClientOf(components, name, packed);
  RegCloseKey(components);
}

// A packed code in upper case, as PackGuid gives it; empty for a name that is not one.
std::wstring UpperPacked(const std::wstring& name) {
  // A packed code is the 32 hexadecimal digits of a GUID without braces or dashes.
  if (name.size() != 32) return {};
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'f')
      c = static_cast<wchar_t>(c - L'a' + L'A');
    else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
      return {};
  }
  return upper;
}

// Packs the first three version fields into one number, 8 bits for major, 8 for minor and 16 for
// build: "1.2.3" gives 0x01020003. Fields that are missing stay 0, and a fourth field is ignored.
DWORD PackedVersion(const std::wstring& version) {
  unsigned major = 0, minor = 0, build = 0;
  std::swscanf(version.c_str(), L"%u.%u.%u", &major, &minor, &build);
  return (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFFF);
}

// The local date as eight digits, such as 20240305 for 5 March 2024.
std::wstring Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  wchar_t text[16];
  std::wcsftime(text, 16, L"%Y%m%d", &local);
  return text;
}

// Maps the root column of the Registry table. Both -1 and 2 come out as HKEY_LOCAL_MACHINE through
// the default case.
HKEY RootKey(int root) {
  switch (root) {
    case 0:
      return HKEY_CLASSES_ROOT;
    case 1:
      return HKEY_CURRENT_USER;
    case 3:
      return HKEY_USERS;
    default:
      return HKEY_LOCAL_MACHINE;
  }
}

}  // namespace

// Writes the registration key by key, each in its own block so that its handle is closed before
// the next one is opened. Installer data goes to the 64-bit view whatever the product's bitness;
// only the Uninstall key depends on it. A failure throws with the earlier keys already written.
void WriteProductRegistration(const ProductRecord& p) {
  const std::wstring packed = PackGuid(p.productCode);
  {
    WriteKey key(HKEY_LOCAL_MACHINE, kClasses + std::wstring(L"Products\\") + packed, KEY_WOW64_64KEY);
    key.String(L"ProductName", p.name);
    key.String(L"PackageCode", PackGuid(p.packageCode));
    key.Dword(L"Language", static_cast<DWORD>(std::wcstoul(p.language.c_str(), nullptr, 10)));
    key.Dword(L"Version", PackedVersion(p.version));
    key.Dword(L"Assignment", 1);
    WriteKey sources(HKEY_LOCAL_MACHINE, kClasses + std::wstring(L"Products\\") + packed + L"\\SourceList",
                     KEY_WOW64_64KEY);
    sources.String(L"PackageName", p.packageName);
    sources.String(L"LastUsedSource", p.installSource);
  }
  {
    const std::wstring features = kClasses + std::wstring(L"Features\\") + packed;
    // The old key goes first, or features that the record no longer has would stay registered
    // beside the new ones.
    DeleteTree(HKEY_LOCAL_MACHINE, features, KEY_WOW64_64KEY);
    WriteKey key(HKEY_LOCAL_MACHINE, features, KEY_WOW64_64KEY);
    for (const auto& f : p.features) key.String(f.name, f.parent);
  }
  // A missing or malformed upgrade code is passed over: with an empty packed code the path would
  // end at the UpgradeCodes key that all products share.
  if (!p.upgradeCode.empty() && !PackGuid(p.upgradeCode).empty()) {
    WriteKey key(HKEY_LOCAL_MACHINE, kClasses + std::wstring(L"UpgradeCodes\\") + PackGuid(p.upgradeCode),
                 KEY_WOW64_64KEY);
    // The value's name carries the information, one per product sharing the upgrade code; its data
    // stays empty.
    key.String(packed, L"");
  }
  const std::wstring userData = kUserData + std::wstring(L"Products\\") + packed;
  {
    WriteKey key(HKEY_LOCAL_MACHINE, userData + L"\\InstallProperties", KEY_WOW64_64KEY);
    key.String(L"DisplayName", p.name);
    key.String(L"DisplayVersion", p.version);
    key.String(L"Publisher", p.publisher);
    key.String(L"InstallLocation", p.installLocation);
    key.String(L"InstallSource", p.installSource);
    key.String(L"InstallDate", Today());
    key.String(L"LocalPackage", p.localPackage);
    key.String(L"UninstallString", L"MsiExec.exe /X" + p.productCode);
    // Taken back out of the packed number: 0x01020003 gives major 1 here and minor 2 below.
    key.Dword(L"VersionMajor", PackedVersion(p.version) >> 24);
    key.Dword(L"VersionMinor", (PackedVersion(p.version) >> 16) & 0xFF);
    key.Dword(L"WindowsInstaller", 1);
    if (p.systemComponent) key.Dword(L"SystemComponent", 1);
  }
  {
    const std::wstring features = userData + L"\\Features";
    DeleteTree(HKEY_LOCAL_MACHINE, features, KEY_WOW64_64KEY);
    WriteKey key(HKEY_LOCAL_MACHINE, features, KEY_WOW64_64KEY);
    // A feature that is not installed locally gets the single character U+0002 in place of its
    // component codes.
    for (const auto& f : p.features) key.String(f.name, f.local ? f.components : std::wstring(1, L'\x02'));
  }
  if (!p.components.empty()) {
    // The product becomes a client of every component in one write below their common key.
    const WriteKey components(HKEY_LOCAL_MACHINE, kUserData + std::wstring(L"Components"), KEY_WOW64_64KEY);
    // One entry per component: the subkey is the component, the value name is the product, and the
    // data is the key path. The data is held as raw bytes, so the terminating null is counted in
    // by hand.
    std::vector<registry::SubkeyValue> clients;
    clients.reserve(p.components.size());
    for (const auto& [component, keyPath] : p.components)
      clients.push_back({PackGuid(component), packed, REG_SZ,
                         std::string(reinterpret_cast<const char*>(keyPath.c_str()),
                                     (keyPath.size() + 1) * sizeof(wchar_t))});
    if (const LSTATUS status = registry::WriteSubkeyValues(components.Handle(), clients);
        status != ERROR_SUCCESS)
      throw RegistryWriteError("cannot register the components of " + ToUtf8(p.productCode) + ": " +
                               std::to_string(status));
  }
  {
    // 32-bit products are listed in the 32-bit view of Uninstall. The key name is the braced
    // product code here, not the packed one.
    WriteKey key(HKEY_LOCAL_MACHINE, kUninstall + p.productCode,
                 p.is64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    key.String(L"DisplayName", p.name);
    key.String(L"DisplayVersion", p.version);
    key.String(L"Publisher", p.publisher);
    key.String(L"InstallLocation", p.installLocation);
    key.String(L"InstallSource", p.installSource);
    key.String(L"InstallDate", Today());
    key.String(L"UninstallString", L"MsiExec.exe /X" + p.productCode);
    key.String(L"ModifyPath", L"MsiExec.exe /I" + p.productCode);
    key.Dword(L"WindowsInstaller", 1);
    key.Dword(L"Version", PackedVersion(p.version));
    key.Dword(L"VersionMajor", PackedVersion(p.version) >> 24);
    key.Dword(L"VersionMinor", (PackedVersion(p.version) >> 16) & 0xFF);
    if (p.systemComponent) key.Dword(L"SystemComponent", 1);
  }
}

// Undoes WriteProductRegistration. Keys that are already missing are passed over, so it also
// clears a registration that is only partly there.
void RemoveProductRegistration(const std::wstring& productCode, const std::wstring& upgradeCode,
                               const ComponentClients* clients) {
  const std::wstring packed = PackGuid(productCode);
  // This check protects the other products: with an empty packed code the paths below would name
  // the common Products and Features keys, and DeleteTree would take them whole.
  if (packed.empty()) return;
  RemoveComponentClient(productCode, packed, clients);
  DeleteTree(HKEY_LOCAL_MACHINE, kClasses + std::wstring(L"Products\\") + packed, KEY_WOW64_64KEY);
  DeleteTree(HKEY_LOCAL_MACHINE, kClasses + std::wstring(L"Features\\") + packed, KEY_WOW64_64KEY);
  DeleteTree(HKEY_LOCAL_MACHINE, kUserData + std::wstring(L"Products\\") + packed, KEY_WOW64_64KEY);
  // An empty code here would turn the path into the UpgradeCodes key itself.
  if (!PackGuid(upgradeCode).empty()) {
    const std::wstring path = kClasses + std::wstring(L"UpgradeCodes\\") + PackGuid(upgradeCode);
    DeleteValue(HKEY_LOCAL_MACHINE, path, packed, KEY_WOW64_64KEY);
    // The names are read after this product's value is gone, so the key stays as long as another
    // product shares the upgrade code.
    if (ValueNames(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY).empty())
      DeleteTree(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
  }
  // The product's bitness is not known here, so both views are cleared; the one without the key
  // does nothing.
  DeleteTree(HKEY_LOCAL_MACHINE, kUninstall + productCode, KEY_WOW64_64KEY);
  DeleteTree(HKEY_LOCAL_MACHINE, kUninstall + productCode, KEY_WOW64_32KEY);
}

// Reads everything once, so later registry changes do not show in this object. If the key is
// absent or the read fails, the map stays empty and nothing is thrown.
ComponentRegistrations::ComponentRegistrations() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUserData + std::wstring(L"Components")).c_str(), 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return;
  std::vector<registry::SubkeyValue> values;
  const LSTATUS status = registry::ReadSubkeyValues(key, values);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return;
  for (const registry::SubkeyValue& value : values) {
    // Upper case makes the entry match what PackGuid gives in Clients, however the key name was
    // written. Entries whose subkey or value name is not a packed code are skipped.
    std::wstring component = UpperPacked(value.subkey);
    std::wstring product = UnpackGuid(value.name);
    if (component.empty() || product.empty()) continue;
    // Views the raw bytes as characters without copying them; the division drops an incomplete
    // last character.
    const std::wstring_view text(reinterpret_cast<const wchar_t*>(value.data.data()),
                                 value.data.size() / sizeof(wchar_t));
    // A key path longer than any folder: the client counts, without it.
    const bool keyPath = value.type == REG_SZ && text.size() <= kMaxKeyPathChars;
    // Registry strings may carry one null, several or none. The path ends at the first null, or at
    // the end of the data when there is none.
    clients_[std::move(component)][std::move(product)] =
        keyPath ? std::wstring(text.substr(0, text.find(L'\0'))) : std::wstring();
  }
}

const std::map<std::wstring, std::wstring>& ComponentRegistrations::Clients(
    const std::wstring& componentCode) const {
  const auto found = clients_.find(PackGuid(componentCode));  // in upper case
  // An unknown component gives the empty member map, not a temporary, so the returned reference is
  // good for as long as this object lives.
  return found != clients_.end() ? found->second : none_;
}

// Tries the LocalPackage path first, then joins the InstallSource folder with the PackageName from
// the product's SourceList key. A path is returned only if it exists at the time of the call.
std::wstring ProductPackage(const std::wstring& productCode) {
  const auto exists = [](const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  const std::wstring local = InstallPropertyValue(productCode, L"LocalPackage").value_or(L"");
  if (exists(local)) return local;
  const std::wstring source = InstallPropertyValue(productCode, L"InstallSource").value_or(L"");
  HKEY key = nullptr;
  std::wstring name;
  if (RegOpenKeyExW(
          HKEY_LOCAL_MACHINE,
          (kClasses + std::wstring(L"Products\\") + PackGuid(productCode) + L"\\SourceList").c_str(), 0,
          KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    wchar_t buffer[1024];
    // The size is in bytes, not characters. A name too long for the buffer makes the query fail,
    // which leaves name empty and the source untried.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PackageName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      name.assign(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (!source.empty() && !name.empty()) {
    std::wstring path = source;
    // Both "D:\Setup" and "D:\Setup\" lead to "D:\Setup\app.msi".
    if (path.back() != L'\\') path += L'\\';
    path += name;
    if (exists(path)) return path;
  }
  return {};
}

// The prefix of the data picks the value type. The two-character prefixes have to be tested before
// the plain "#", which would otherwise take them all for numbers.
void WriteTableValue(int root, bool view64, const std::wstring& key, const std::wstring& name,
                     const std::wstring& data) {
  WriteKey k(RootKey(root), key, view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
  if (data.size() >= 2 && data[0] == L'#' && data[1] == L'x') {
    std::string bytes;
    // Each pair of digits makes one byte, starting after "#x": "#x0A0B" gives 0A and 0B, and "#x"
    // alone gives a value of no bytes.
    for (size_t i = 2; i + 1 < data.size(); i += 2)
      bytes += static_cast<char>(std::stoi(std::wstring(data.substr(i, 2)), nullptr, 16));
    k.Set(name, REG_BINARY, bytes.data(), bytes.size());
  } else if (data.size() >= 2 && data[0] == L'#' && data[1] == L'%') {
    const std::wstring text = data.substr(2);
    k.Set(name, REG_EXPAND_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  } else if (data.size() >= 2 && data[0] == L'#' && data[1] == L'#') {
    // Only the first "#" is dropped, so "##5" is stored as the string "#5".
    k.String(name, data.substr(1));
  } else if (!data.empty() && data[0] == L'#') {
    // The number is decimal and may be negative: "#-1" is stored as 0xFFFFFFFF.
    k.Dword(name, static_cast<DWORD>(std::wcstol(data.c_str() + 1, nullptr, 10)));
  } else if (data.find(L"[~]") != std::wstring::npos) {
    std::wstring multi;
    size_t start = 0;
    while (true) {
      const size_t mark = data.find(L"[~]", start);
      const std::wstring part =
          data.substr(start, mark == std::wstring::npos ? std::wstring::npos : mark - start);
      // Empty parts are left out, because an empty string inside a multi-string marks its end and
      // would hide the parts after it.
      if (!part.empty()) multi += part + L'\0';
      if (mark == std::wstring::npos) break;
      // Steps over the three characters of "[~]".
      start = mark + 3;
    }
    // The list ends with one more null: "a[~]b" becomes a, null, b, null, null.
    multi += L'\0';
    k.Set(name, REG_MULTI_SZ, multi.data(), multi.size() * sizeof(wchar_t));
  } else {
    k.String(name, data);
  }
}

void RemoveTableValue(int root, bool view64, const std::wstring& key, const std::wstring& name) {
  const REGSAM view = view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  DeleteValue(RootKey(root), key, name, view);
  // A key that the value was the last content of goes with it.
  HKEY handle = nullptr;
  if (RegOpenKeyExW(RootKey(root), key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  const LSTATUS status = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  // The key goes only when the query succeeded and found neither subkeys nor values. Its parents
  // stay, even if they are now empty.
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
    RegDeleteKeyExW(RootKey(root), key.c_str(), view, 0);
}

}  // namespace winsim::msi

// Reading and writing service keys.
#include "service_config.h"

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/text.h>

namespace winsim::services {
namespace {

constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// Closes its registry key at the end of the scope, on early returns and exceptions too. Copying is
// deleted because two owners would close the same handle twice.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // For the out parameter of an open or create call. Use it on an empty Key: a handle already held
  // would be overwritten without being closed.
  HKEY* Address() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name) {
  DWORD type = 0, value = 0, size = sizeof(value);
  // The size goes in as the room available and comes back as the size of the data. A longer value
  // fails the call, and a shorter one or another type is caught by the checks after it, so
  // half-filled numbers are not returned.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value))
    return std::nullopt;
  return value;
}

// String data as the registry holds it (sizes in wchar_t units), without the
// final terminator; nothing when the value is absent or not text.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  // The first call passes no buffer and just learns the type and the size in bytes; the second one
  // fetches the data.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Trailing terminators are then cut from plain strings. REG_MULTI_SZ keeps its nulls, because
  // SplitMultiText needs them to tell the items apart.
  data.resize(size / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0' && type != REG_MULTI_SZ) data.pop_back();
  return data;
}

// Splits a list of null-terminated items: "a\0b\0\0" gives "a" and "b", and the empty item after
// them ends the list. Empty data gives no items.
std::vector<std::wstring> SplitMultiText(const std::wstring& data) {
  std::vector<std::wstring> items;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find(L'\0', start);
    const std::wstring item =
        data.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (item.empty()) break;
    items.push_back(item);
    // Data that lacks the closing nulls still yields its last item.
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return items;
}

std::optional<ServiceConfig> Read(HKEY services, const std::wstring& name) {
  Key key;
  if (RegOpenKeyExW(services, name.c_str(), 0, KEY_READ, key.Address()) != ERROR_SUCCESS) return std::nullopt;
  // Type is the one value a service key must have. A key without it gives nothing, so
  // LoadAllServices leaves it out; the other values fall back to defaults.
  const auto type = ReadDword(key.get(), L"Type");
  if (!type) return std::nullopt;
  ServiceConfig config;
  config.name = name;
  config.type = *type;
  config.startType = ReadDword(key.get(), L"Start").value_or(SERVICE_DEMAND_START);
  config.errorControl = ReadDword(key.get(), L"ErrorControl").value_or(1);
  config.imagePath = ReadText(key.get(), L"ImagePath").value_or(L"");
  config.loadOrderGroup = ReadText(key.get(), L"Group").value_or(L"");
  // A missing display name is replaced by the key's name, so later comparisons of display names
  // have something to work with.
  config.displayName = ReadText(key.get(), L"DisplayName").value_or(name);
  config.dependencies = SplitMultiText(ReadText(key.get(), L"DependOnService").value_or(L""));
  config.objectName = ReadText(key.get(), L"ObjectName").value_or(L"");
  return config;
}

// Asks for the 64-bit view, as SaveService and DeleteServiceKey do, so that reading, writing and
// deleting see the same keys whatever the process's bitness.
bool OpenServices(Key& key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ | KEY_WOW64_64KEY, key.Address()) ==
         ERROR_SUCCESS;
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset in every round, since the call replaces it with the length of the name found. Key
    // names have at most 255 characters, so 256 leaves room for the terminator.
    DWORD length = 256;
    // Any error ends the list, the normal end of the enumeration included.
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

DWORD WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  return static_cast<DWORD>(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

// Writes the terminator along with the text. For a list whose items already end in a null this is
// the second, closing null: "a\0" goes out as three characters.
DWORD WriteText(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
  return static_cast<DWORD>(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
}

}  // namespace

std::vector<ServiceConfig> LoadAllServices() {
  std::vector<ServiceConfig> all;
  Key services;
  // A services key that cannot be opened gives an empty list, the same as having no services.
  if (!OpenServices(services)) return all;
  for (const std::wstring& name : SubkeyNames(services.get()))
    if (auto config = Read(services.get(), name)) all.push_back(std::move(*config));
  return all;
}

std::optional<ServiceConfig> LoadService(const std::wstring& name) {
  // A backslash would reach a key nested below a service, and an empty name the services key
  // itself.
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return std::nullopt;
  Key services;
  if (!OpenServices(services)) return std::nullopt;
  // The search returns the name as the key spells it, so config.name is the canonical form
  // whatever case the caller used.
  for (const std::wstring& existing : SubkeyNames(services.get()))
    if (EqualsNoCase(existing, name)) return Read(services.get(), existing);
  return std::nullopt;
}

DWORD SaveService(const ServiceConfig& config) {
  // Carries a failure out of the transaction's callback as an exception; the error code itself
  // travels in `result`, which outlives the callback.
  struct Failed {};
  DWORD result = ERROR_SUCCESS;
  try {
    registry::Transaction([&] {
      Key key;
      // The name becomes part of the path, so it must not contain a backslash; CreateServiceW
      // checks that with ValidName.
      const std::wstring path = std::wstring(kServicesKey) + L"\\" + config.name;
      // Creates the key or opens an existing one, so creating and changing a service share this
      // function.
      result = static_cast<DWORD>(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.Address(),
                                                  nullptr));
      if (result != ERROR_SUCCESS) throw Failed{};
      std::wstring dependencies;
      for (const std::wstring& d : config.dependencies) dependencies += d + L'\0';
      // A braced list is evaluated in order, and every write is tried before the results are
      // looked at. An empty group or dependency list removes its value instead of storing an empty
      // one.
      const DWORD writes[] = {
          WriteDword(key.get(), L"Type", config.type),
          WriteDword(key.get(), L"Start", config.startType),
          WriteDword(key.get(), L"ErrorControl", config.errorControl),
          WriteText(key.get(), L"ImagePath", REG_EXPAND_SZ, config.imagePath),
          WriteText(key.get(), L"DisplayName", REG_SZ, config.displayName),
          WriteText(key.get(), L"ObjectName", REG_SZ, config.objectName),
          config.loadOrderGroup.empty() ? static_cast<DWORD>(RegDeleteValueW(key.get(), L"Group"))
                                        : WriteText(key.get(), L"Group", REG_SZ, config.loadOrderGroup),
          dependencies.empty() ? static_cast<DWORD>(RegDeleteValueW(key.get(), L"DependOnService"))
                               : WriteText(key.get(), L"DependOnService", REG_MULTI_SZ, dependencies),
      };
      // Keeps the first real failure. ERROR_FILE_NOT_FOUND is accepted because deleting a value
      // that was not there already gives the wanted result.
      for (DWORD w : writes)
        if (w != ERROR_SUCCESS && w != ERROR_FILE_NOT_FOUND && result == ERROR_SUCCESS) result = w;
      if (result != ERROR_SUCCESS) throw Failed{};
    });
  } catch (const Failed&) {
  }
  return result;
}

DWORD DeleteServiceKey(const std::wstring& name) {
  Key services;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                    services.Address()) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  // Removes the service's key together with any subkeys.
  return static_cast<DWORD>(RegDeleteTreeW(services.get(), name.c_str()));
}

}  // namespace winsim::services

/*
 * Reads the registry values that describe a COM class and its AppID. The public functions build a
 * key path and pass it to one query routine, which opens the key, copies the value and closes the
 * key again. The callers then check the type, so a missing key, a missing value, an oversized
 * value and a wrong type all come back as nullopt. No handle or state outlives a call.
 */
#include "class_registry.h"

#include <winsim/environment.h>
#include <winsim/registry.h>

namespace winsim::com::registry {
namespace {

constexpr DWORD kMaxStringBytes = 32768 * sizeof(wchar_t);
constexpr DWORD kMaxBinaryBytes = 64 * 1024;

// Returns null when the key cannot be opened; otherwise the caller must close it. `path` is
// relative to the classes root, which is why the machine branch adds its prefix.
HKEY Open(const std::wstring& path, bool elevated, REGSAM view) {
  HKEY key = nullptr;
  const LSTATUS status = elevated ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Classes\\" + path).c_str(),
                                                  0, KEY_READ | view, &key)
                                  : RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key);
  return status == ERROR_SUCCESS ? key : nullptr;
}

// The raw bytes of a value of at most `limit` bytes, and its type.
std::optional<std::vector<BYTE>> Query(const std::wstring& path, const wchar_t* name, bool elevated,
                                       REGSAM view, DWORD limit, DWORD& type) {
  const HKEY key = Open(path, elevated, view);
  if (!key) return std::nullopt;
  std::vector<BYTE> data(limit);
  DWORD size = limit;
  // `size` goes in as the capacity and comes back as the bytes stored. A value above the limit
  // fails as a whole and is never returned cut short.
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::wstring Expand(const std::wstring& text) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // The returned count includes the terminator. Zero (failure) or a count above the buffer (text
  // too long) falls back to the unexpanded text.
  return n > 0 && n <= buffer.size() ? std::wstring(buffer.data()) : text;
}

// A string value (REG_EXPAND_SZ text expanded).
std::optional<std::wstring> StringValue(const std::wstring& path, const wchar_t* name, bool elevated,
                                        REGSAM view) {
  DWORD type = 0;
  const auto data = Query(path, name, elevated, view, kMaxStringBytes, type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::wstring text(reinterpret_cast<const wchar_t*>(data->data()), data->size() / sizeof(wchar_t));
  // Registry text may lack a terminator or hold several, so it ends at the first null if there is
  // one: "srv", null, "x" gives "srv".
  text = text.substr(0, text.find(L'\0'));
  return type == REG_EXPAND_SZ ? Expand(text) : text;
}

}  // namespace

std::vector<REGSAM> ViewsOf(DWORD clsContext) {
  // The 64-bit flag wins when both are set.
  if (clsContext & CLSCTX_ACTIVATE_64_BIT_SERVER) return {KEY_WOW64_64KEY};
  if (clsContext & CLSCTX_ACTIVATE_32_BIT_SERVER) return {KEY_WOW64_32KEY};
  return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
}

std::wstring GuidText(REFGUID guid) {
  // 38 characters, braces included, plus the terminator.
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// `subkey` is appended as is, so it is either empty or starts with a backslash. An empty `name`
// reads the key's default value.
std::optional<std::wstring> ClassString(REFCLSID clsid, const std::wstring& subkey, const wchar_t* name,
                                        bool elevated, REGSAM view) {
  return StringValue(L"CLSID\\" + GuidText(clsid) + subkey, name, elevated, view);
}

std::optional<DWORD> ClassDword(REFCLSID clsid, const std::wstring& subkey, const wchar_t* name,
                                bool elevated, REGSAM view) {
  DWORD type = 0;
  const auto data = Query(L"CLSID\\" + GuidText(clsid) + subkey, name, elevated, view, sizeof(DWORD), type);
  // The exact size is checked because a REG_DWORD value can be stored with fewer than four bytes,
  // which the read below would overrun.
  if (!data || type != REG_DWORD || data->size() != sizeof(DWORD)) return std::nullopt;
  return *reinterpret_cast<const DWORD*>(data->data());
}

std::optional<std::vector<BYTE>> AppIdBinary(const std::wstring& appId, const wchar_t* name, bool elevated,
                                             REGSAM view) {
  DWORD type = 0;
  auto data = Query(L"AppID\\" + appId, name, elevated, view, kMaxBinaryBytes, type);
  if (!data || type != REG_BINARY) return std::nullopt;
  return data;
}

std::optional<std::wstring> AppIdString(const std::wstring& appId, const wchar_t* name, bool elevated,
                                        REGSAM view) {
  return StringValue(L"AppID\\" + appId, name, elevated, view);
}

}  // namespace winsim::com::registry

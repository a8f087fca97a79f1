// COM server registrations in the machine's registry.
#include <stdexcept>
#include <vector>

#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace winsim::com {
namespace {

// Ends in a backslash, so subkey names are appended directly.
constexpr wchar_t kClasses[] = L"SOFTWARE\\Classes\\";

// The default or named string value of a key, empty when absent.
std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  std::vector<wchar_t> buffer(1024, L'\0');
  // One element is held back and stays zero, so the text is terminated even if the stored data has
  // no NUL.
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  return std::wstring(buffer.data());
}

std::wstring Expand(const std::wstring& text) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // The count includes the NUL. Zero means failure and a count above the buffer size means the
  // result didn't fit; the text is then returned unexpanded.
  return n > 0 && n <= buffer.size() ? std::wstring(buffer.data()) : text;
}

// Creates missing keys on the path and throws if the key or the value can't be written. The key is
// closed before the check, so the exception leaves no handle open.
void WriteString(const std::wstring& path, const wchar_t* name, const std::wstring& value, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                                   &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot write " + ToUtf8(path) + ": error " + std::to_string(status));
}

// Whether a server value names the file: the whole value without quotes, or
// its program token (a local server's line may carry arguments).
bool Names(const std::wstring& value, const std::wstring& image) {
  std::wstring whole = value;
  if (whole.size() >= 2 && whole.front() == L'"' && whole.back() == L'"')
    whole = whole.substr(1, whole.size() - 2);
  return EqualsNoCase(whole, image) || EqualsNoCase(cmdline::ProgramToken(value), image);
}

std::wstring GuidText(REFCLSID clsid) {
  wchar_t text[39];
  StringFromGUID2(clsid, text, 39);
  return text;
}

}  // namespace

// Deletes the classes whose server value under serverKey names the image, together with the AppID
// key each one refers to. The result counts only class keys that were really deleted.
size_t RemoveServerClasses(const std::wstring& serverKey, const std::wstring& image, REGSAM view) {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + L"CLSID").c_str(), 0, KEY_ALL_ACCESS | view,
                    &classes) != ERROR_SUCCESS)
    return 0;
  // All names are collected before anything is deleted, since deleting during the enumeration
  // would shift the indexes and skip keys.
  std::vector<std::wstring> names;
  wchar_t name[256];
  for (DWORD i = 0; RegEnumKeyW(classes, i, name, 256) == ERROR_SUCCESS; ++i) names.emplace_back(name);

  size_t removed = 0;
  for (const std::wstring& clsid : names) {
    const std::wstring path = std::wstring(kClasses) + L"CLSID\\" + clsid;
    const std::wstring server = ReadString(HKEY_LOCAL_MACHINE, path + L"\\" + serverKey, nullptr, view);
    if (server.empty() || !Names(Expand(server), image)) continue;
    // Has to be read before the class key is deleted, because the AppID value is stored in it.
    const std::wstring appId = ReadString(HKEY_LOCAL_MACHINE, path, L"AppID", view);
    HKEY appIds = nullptr;
    if (!appId.empty() && RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + L"AppID").c_str(), 0,
                                        KEY_ALL_ACCESS | view, &appIds) == ERROR_SUCCESS) {
      RegDeleteTreeW(appIds, appId.c_str());
      RegCloseKey(appIds);
    }
    if (RegDeleteTreeW(classes, clsid.c_str()) == ERROR_SUCCESS) ++removed;
  }
  RegCloseKey(classes);
  return removed;
}

// The class's own GUID serves as its AppID, so RemoveServerClasses can later find and delete both
// keys. The path is stored in quoted form, which Names accepts. A failed write throws and leaves
// the earlier ones in place.
void AddLocalServerClass(REFCLSID clsid, const std::wstring& image, REGSAM view) {
  const std::wstring guid = GuidText(clsid);
  const std::wstring path = std::wstring(kClasses) + L"CLSID\\" + guid;
  WriteString(path + L"\\LocalServer32", nullptr, cmdline::Quote(image), view);
  WriteString(path, L"AppID", guid, view);
  WriteString(std::wstring(kClasses) + L"AppID\\" + guid, nullptr, winpath::FileName(image), view);
}

}  // namespace winsim::com

// Loading and registration of type libraries.
#include <memory>
#include <vector>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/oleauto.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/sysinfo.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "class_registry.h"
#include "typelib_objects.h"

namespace winsim::com::typelib {
namespace {

// In bytes, and the same for both sources of text: a resource of 1048576 bytes is still taken, one
// byte more is refused.
constexpr std::uint64_t kMaxText = 1u << 20;
// The marshaller of automation interfaces.
constexpr wchar_t kAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

// The IDL text of "file" or "file\N" (resource N of an executable): empty
// with `hr` set when it cannot be read.
std::optional<std::string> ReadText(const std::wstring& file, HRESULT& hr) {
  std::wstring path = file;
  UINT id = 1;
  const size_t slash = path.find_last_of(L"\\/");
  // The size test keeps last from being empty, which would pass the digit test and make stoul
  // throw. "C:\lib.dll\2" gives id 2 and path "C:\lib.dll"; with at most five digits the number
  // fits a UINT.
  if (slash != std::wstring::npos && slash + 1 < path.size()) {
    const std::wstring last = path.substr(slash + 1);
    if (last.find_first_not_of(L"0123456789") == std::wstring::npos && last.size() <= 5) {
      id = static_cast<UINT>(std::stoul(last));
      path = path.substr(0, slash);
    }
  }
  // Set before both attempts, since neither reports a reason of its own. A module that loads but
  // has no fitting resource fails with this code too and is not tried as a text file.
  hr = TYPE_E_CANTLOADLIBRARY;
  if (const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    std::optional<std::string> text;
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), L"TYPELIB");
    const DWORD size = resource ? SizeofResource(module, resource) : 0;
    const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
    // The text is copied because data points into the module, which is freed next.
    if (data && size <= kMaxText) text.emplace(static_cast<const char*>(data), size);
    FreeLibrary(module);
    return text;
  }
  try {
    return hostfile::Read(files::ResolveHostPath(path), kMaxText);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns null on failure; otherwise the caller must close the key. With create false, a missing
// Software\Classes counts as a failure.
HKEY ClassesRoot(bool perUser, bool create) {
  HKEY key = nullptr;
  const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const LSTATUS status = create ? RegCreateKeyExW(root, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr)
                                : RegOpenKeyExW(root, L"Software\\Classes", 0, KEY_ALL_ACCESS, &key);
  return status == ERROR_SUCCESS ? key : nullptr;
}

struct RegistryFailure {};

// A null name sets the key's default value. The size passed is in bytes and includes the
// terminator, and the key is closed before the status is tested so that the throw cannot leak it.
void Set(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    throw RegistryFailure{};
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw RegistryFailure{};
}

// Lower case without padding: 1033 gives "409", and version 1.10 becomes "1.a". Registering,
// looking up and removing a library all build their paths from this, so a change here would hide
// entries already written.
std::wstring Hex(unsigned value) {
  wchar_t text[16];
  swprintf(text, 16, L"%x", value);
  return text;
}

std::wstring VersionText(WORD major, WORD minor) {
  return Hex(major) + L"." + Hex(minor);
}

HRESULT Register(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir, bool perUser) {
  const auto model = ModelOf(lib);
  if (!model || !fullPath) return E_INVALIDARG;
  const std::wstring libKey =
      L"TypeLib\\" + registry::GuidText(model->guid) + L"\\" + VersionText(model->major, model->minor);
  try {
    winsim::registry::Transaction([&] {
      const HKEY root = ClassesRoot(perUser, true);
      if (!root) throw RegistryFailure{};
      try {
        Set(root, libKey, nullptr, model->doc.empty() ? model->name : model->doc);
        Set(root, libKey + L"\\" + Hex(model->lcid) + L"\\win32", nullptr, fullPath);
        Set(root, libKey + L"\\FLAGS", nullptr, L"0");
        Set(root, libKey + L"\\HELPDIR", nullptr,
            helpDir ? std::wstring(helpDir) : winpath::Parent(fullPath));
        for (const TypeDef& type : model->types) {
          // Only automation interfaces are given the marshaller below. The IDL reader sets this
          // flag for dual interfaces as well as for oleautomation ones.
          if (type.kind != TKIND_INTERFACE || !(type.flags & TYPEFLAG_FOLEAUTOMATION)) continue;
          const std::wstring key = L"Interface\\" + registry::GuidText(type.guid);
          Set(root, key, nullptr, type.name);
          Set(root, key + L"\\ProxyStubClsid32", nullptr, kAutomationProxy);
          Set(root, key + L"\\TypeLib", nullptr, registry::GuidText(model->guid));
          Set(root, key + L"\\TypeLib", L"Version", VersionText(model->major, model->minor));
        }
      } catch (...) {
        // root is a plain handle that nothing else closes, so it has to be closed here before the
        // exception leaves the body.
        RegCloseKey(root);
        throw;
      }
      RegCloseKey(root);
    });
  } catch (const RegistryFailure&) {
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

// The registered file of a library version, from the given part of the registry.
std::optional<std::wstring> RegisteredPath(HKEY root, REFGUID libid, WORD major, WORD minor, LCID lcid) {
  const std::wstring base =
      L"TypeLib\\" + registry::GuidText(libid) + L"\\" + VersionText(major, minor) + L"\\";
  // The requested language comes first, then 0, the neutral one: for 1033 the keys are 409\win32
  // and 0\win32. A key that opens but yields no text value also moves on to the next.
  for (const LCID candidate : {lcid, LCID{0}}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, (base + Hex(candidate) + L"\\win32").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    std::vector<wchar_t> buffer(32768, L'\0');
    // One character less than the buffer is offered, so the last one stays zero and ends the
    // string even when the stored value has no terminator.
    DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ))
      return std::wstring(buffer.data());
  }
  return std::nullopt;
}

HRESULT Unregister(REFGUID libid, WORD major, WORD minor, LCID lcid, bool perUser) {
  const HKEY root = ClassesRoot(perUser, false);
  if (!root) return TYPE_E_REGISTRYACCESS;
  const auto path = RegisteredPath(root, libid, major, minor, lcid);
  if (!path) {
    RegCloseKey(root);
    return TYPE_E_REGISTRYACCESS;
  }
  // The interfaces to remove are those of the registered library, when it can still be read.
  std::shared_ptr<const Library> model;
  ITypeLib* lib = nullptr;
  // When the file cannot be loaded or parsed, model stays null: the library's own keys are still
  // removed, but its interface keys remain.
  if (SUCCEEDED(LoadTypeLibEx(path->c_str(), REGKIND_NONE, &lib))) {
    model = ModelOf(lib);
    lib->Release();
  }
  const std::wstring libKey = L"TypeLib\\" + registry::GuidText(libid);
  HRESULT hr = S_OK;
  try {
    winsim::registry::Transaction([&] {
      if (model)
        for (const TypeDef& type : model->types)
          if (type.kind == TKIND_INTERFACE && (type.flags & TYPEFLAG_FOLEAUTOMATION))
            RegDeleteTreeW(root, (L"Interface\\" + registry::GuidText(type.guid)).c_str());
      if (RegDeleteTreeW(root, (libKey + L"\\" + VersionText(major, minor)).c_str()) != ERROR_SUCCESS)
        throw RegistryFailure{};
      // RegDeleteKeyW fails on a key that has subkeys, so here a failure is expected and its
      // result is ignored.
      RegDeleteKeyW(root, libKey.c_str());  // only when no other version is left
    });
  } catch (const RegistryFailure&) {
    hr = TYPE_E_REGISTRYACCESS;
  }
  RegCloseKey(root);
  return hr;
}

}  // namespace
}  // namespace winsim::com::typelib

using namespace winsim::com::typelib;

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND regKind, ITypeLib** lib) {
  if (!file || !lib) return E_INVALIDARG;
  *lib = nullptr;
  HRESULT hr = S_OK;
  const auto text = ReadText(file, hr);
  if (!text) return hr;
  const std::wstring wide = winsim::FromUtf8(*text);
  // Converting back must give the same bytes; text that is not valid UTF-8 would not survive the
  // round trip.
  if (winsim::ToUtf8(wide) != *text) return TYPE_E_INVDATAREAD;
  std::shared_ptr<const Library> model;
  try {
    model = std::make_shared<const Library>(ParseIdl(wide));
  } catch (const IdlError&) {
    return TYPE_E_INVDATAREAD;
  }
  ITypeLib* made = MakeTypeLib(std::move(model));
  if (regKind == REGKIND_REGISTER) {
    // The name is registered as given, so a "\N" resource suffix is stored too and LoadRegTypeLib
    // later picks the same resource. The reference in made belongs to this function until it is
    // handed out, hence the Release on failure.
    hr = RegisterTypeLib(made, file, nullptr);
    if (FAILED(hr)) {
      made->Release();
      return hr;
    }
  }
  *lib = made;
  return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
  return LoadTypeLibEx(file, REGKIND_NONE, lib);
}

// Needs the exact version: no other minor version is tried. The file is read and parsed anew on
// each call, and REGKIND_NONE keeps the load from registering it again.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &classes) != ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  const auto path = RegisteredPath(classes, libid, major, minor, lcid);
  RegCloseKey(classes);
  if (!path) return TYPE_E_LIBNOTREGISTERED;
  return LoadTypeLibEx(path->c_str(), REGKIND_NONE, lib);
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  return Register(lib, fullPath, helpDir, false);
}

HRESULT RegisterTypeLibForUser(ITypeLib* lib, OLECHAR* fullPath, OLECHAR* helpDir) {
  return Register(lib, fullPath, helpDir, true);
}

// The SYSKIND argument is ignored, as paths are written and looked up under win32 alone.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND) {
  return Unregister(libid, major, minor, lcid, false);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND) {
  return Unregister(libid, major, minor, lcid, true);
}

#include "storage/DllStorage.h"

#include <cwctype>
#include <exception>
#include <stdexcept>

#include <boost/format.hpp>

#include <winsim/resource.h>
#include <winsim/text.h>

#include "log/Log.h"

namespace GuiFramework {

namespace {

constexpr wchar_t kResourceType[] = L"UI-DATA";

[[noreturn]] void Fail(const char* format, const std::wstring& name) {
  throw std::runtime_error(
      (boost::format(format) % winsim::ToUtf8(name) % winsim::ToUtf8(kResourceType)).str());
}

}  // namespace

DllStorageItem::DllStorageItem(HMODULE module, const std::wstring& name) {
  LOG_UIEG(Trace) << L"load file: " << name;
  const HRSRC resource = FindResourceW(module, name.c_str(), kResourceType);
  if (!resource) Fail("The resource %1% %2% was not found", name);
  const HGLOBAL loaded = LoadResource(module, resource);
  if (!loaded) Fail("Fail to load resource %1% %2% was not found", name);
  const void* data = LockResource(loaded);
  if (!data) Fail("Fail to lock resource %1% %2% was not found", name);
  const DWORD size = SizeofResource(module, resource);
  if (size == 0) Fail("%1% %2% is bad", name);
  data_ = data;
  size_ = size;
}

std::shared_ptr<IStorageItem> DllStorage::Load(const std::wstring& path) {
  LOG_UIEG(Trace) << L"load file: " << path;
  std::wstring name = path;
  if (!name.empty() && (name.front() == L'/' || name.front() == L'\\')) name.erase(0, 1);
  for (wchar_t& c : name) c = c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  try {
    return std::make_shared<DllStorageItem>(module_, name);
  } catch (const std::exception& e) {
    LOG_UIEG(Error) << e.what();
    return std::make_shared<DllStorageItem>();
  }
}

}  // namespace GuiFramework

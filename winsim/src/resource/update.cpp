// Resource updates: collected in memory, written when the update ends.
#include <unistd.h>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/resource.h>

#include "resource_internal.h"

namespace winsim::resource {
namespace {

// The state behind an update handle: the image is changed in memory, and the file at path is not
// written until EndUpdateResourceW saves it.
class Update : public KernelObject {
 public:
  Update(std::filesystem::path path, Image image) : path(std::move(path)), image(std::move(image)) {}
  std::filesystem::path path;
  Image image;
};

}  // namespace
}  // namespace winsim::resource

using namespace winsim::resource;

HANDLE BeginUpdateResourceW(LPCWSTR fileName, BOOL deleteExisting) {
  const auto hostPath = HostPathOf(fileName);
  if (!hostPath) return nullptr;
  if (const auto code = InjectedFailure("BeginUpdateResourceW", ERROR_ACCESS_DENIED)) {
    SetLastError(*code);
    return nullptr;
  }
  try {
    Image image = Image::Load(*hostPath);
    // Checked now, so that a read-only file is refused at the start instead of after the changes
    // have been collected. Loading comes first, so its own errors win over this one.
    if (::access(hostPath->c_str(), W_OK) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Clears only the copy in memory; a discarded update therefore loses nothing.
    if (deleteExisting) image.Clear();
    return winsim::handles::Insert(std::make_shared<Update>(*hostPath, std::move(image)));
  } catch (const ResourceError& e) {
    SetLastError(e.code());
    return nullptr;
  }
}

BOOL UpdateResourceW(HANDLE update, LPCWSTR type, LPCWSTR name, WORD language, LPVOID data, DWORD size) {
  const auto object = winsim::handles::Get<Update>(update);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Null data is allowed only with size zero, where it means removal. Data that is not null with
  // size zero stores an empty resource.
  if (!type || !name || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto code = InjectedFailure("UpdateResourceW", ERROR_NOT_ENOUGH_MEMORY)) {
    SetLastError(*code);
    return FALSE;
  }
  const std::string key = Key(type, name, language);
  if (!data)
    object->image.Remove(key);
  else
    object->image.Set(key, std::string(static_cast<const char*>(data), size));
  return TRUE;
}

BOOL EndUpdateResourceW(HANDLE update, BOOL discard) {
  const auto object = winsim::handles::Get<Update>(update);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Closed before anything can fail, so the handle is spent whether the update is saved, discarded
  // or refused, and a retry has to begin again. The object held here keeps the image alive for the
  // save.
  winsim::handles::Close(update);
  if (discard) return TRUE;
  if (const auto code = InjectedFailure("EndUpdateResourceW", ERROR_WRITE_FAULT)) {
    SetLastError(*code);
    return FALSE;
  }
  try {
    object->image.Save(object->path);
    return TRUE;
  } catch (const ResourceError& e) {
    SetLastError(e.code());
    return FALSE;
  }
}

// The process's table of in-process classes and their activation.
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <winsim/com.h>

#include "apartment.h"
#include "local_activation.h"

namespace {

// Orders GUIDs field by field so they can be map keys. Data4 needs its own byte-wise comparison
// because it is an array, which < would compare by address.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
           (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
            std::lexicographical_compare(a.Data4, a.Data4 + 8, b.Data4, b.Data4 + 8));
  }
};

// A function-local static, like the table it guards, so registrations made during static
// initialisation work in whatever order the sources are initialised.
std::mutex& ClassesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<CLSID, winsim::com::ObjectCreator, GuidLess>& Classes() {
  static std::map<CLSID, winsim::com::ObjectCreator, GuidLess> classes;
  return classes;
}

class ClassFactory final : public winsim::com::Object<IClassFactory> {
 public:
  explicit ClassFactory(winsim::com::ObjectCreator create) : create_(std::move(create)) {}

  // The stored creator does the work, including any rule about aggregation through `outer`. A
  // failing creator starts from an output already set to null.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return create_(outer, iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  winsim::com::ObjectCreator create_;
};

}  // namespace

namespace winsim::com {

// A second registration of the same CLSID replaces the first; factories already handed out keep
// their own copy of the old creator.
void RegisterClass(REFCLSID clsid, ObjectCreator create) {
  std::lock_guard lock(ClassesMutex());
  Classes()[clsid] = std::move(create);
}

void UnregisterClass(REFCLSID clsid) {
  std::lock_guard lock(ClassesMutex());
  Classes().erase(clsid);
}

}  // namespace winsim::com

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID iid,
                         LPVOID* object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!winsim::com::InApartment()) return CO_E_NOTINITIALIZED;
  if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  winsim::com::ObjectCreator create;
  {
    // The creator is copied under the lock and run after it is released, so it may itself register
    // or activate classes without deadlocking on this non-recursive mutex.
    std::lock_guard lock(ClassesMutex());
    const auto it = Classes().find(clsid);
    if (it != Classes().end() && (clsContext & CLSCTX_INPROC_SERVER)) create = it->second;
  }
  // An in-process class wins when both contexts are allowed; the local server is tried only when
  // no creator was found.
  if (!create) {
    if (!(clsContext & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
    return winsim::com::GetLocalClassObject(clsid, clsContext, false, iid, object);
  }
  ClassFactory* factory = new ClassFactory(std::move(create));
  const HRESULT hr = factory->QueryInterface(iid, object);
  // Drops the construction reference: the caller's reference from QueryInterface remains, or the
  // factory goes away if the interface was refused.
  factory->Release();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  return hr;
}

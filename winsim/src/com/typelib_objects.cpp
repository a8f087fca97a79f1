// ITypeLib and ITypeInfo over a library read from IDL text.
#include "typelib_objects.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <winsim/text.h>

namespace winsim::com::typelib {
namespace {

// The length is passed explicitly, so text with an embedded null is copied whole. The BSTR belongs
// to whoever receives it.
BSTR Alloc(const std::wstring& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A function's description with its parameters and their pointed-to types.
struct FuncBlock {
  // The description handed to callers. It points into params, and by-reference entries there point
  // into pointees, so the three parts must live and die together.
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  // Parallel to params by index. Only the entries of by-reference parameters are filled.
  std::vector<TYPEDESC> pointees;
};

// One type of the library, addressed by its index in the shared model. The library object and the
// model are both kept alive from here, so a caller may release the library first and go on using
// the type.
class TypeInfoImpl final : public Object<ITypeInfo> {
 public:
  TypeInfoImpl(ITypeLib* lib, std::shared_ptr<const Library> library, size_t index)
      : lib_(lib), library_(std::move(library)), index_(index) {
    // Balanced by the Release in the destructor.
    lib_->AddRef();
  }

  const TypeDef& Type() const { return library_->types[index_]; }

  HRESULT GetTypeAttr(TYPEATTR** attr) override {
    if (!attr) return E_INVALIDARG;
    auto* a = new TYPEATTR{};
    a->guid = Type().guid;
    a->lcid = library_->lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = Type().kind;
    a->cFuncs = static_cast<WORD>(Type().functions.size());
    a->cVars = static_cast<WORD>(Type().constants.size());
    // An interface counts its base as its single implemented type, which GetRefTypeOfImplType
    // resolves at index 0.
    a->cImplTypes = static_cast<WORD>(Type().kind == TKIND_COCLASS     ? Type().implemented.size()
                                      : Type().kind == TKIND_INTERFACE ? 1
                                                                       : 0);
    // The table size follows the highest slot, not the number of functions, because slots taken by
    // inherited methods count too. Functions at slots 7 and 9 give 10 entries, which is 80 bytes
    // with 8-byte pointers. A type without functions gives 0.
    int slots = 0;
    for (const Function& f : Type().functions) slots = std::max(slots, f.slot + 1);
    a->cbSizeVft = static_cast<WORD>(slots * sizeof(void*));
    a->cbAlignment = sizeof(void*);
    a->wTypeFlags = Type().flags;
    a->wMajorVerNum = library_->major;
    a->wMinorVerNum = library_->minor;
    *attr = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  // Builds a fresh block on each call. The caller gets a pointer to the description inside it,
  // while this object keeps ownership until ReleaseFuncDesc.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override {
    if (!desc) return E_INVALIDARG;
    if (index >= Type().functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& f = Type().functions[index];
    auto owned = std::make_unique<FuncBlock>();
    FuncBlock* block = owned.get();
    // Both vectors get their final size before any element's address is taken. Growing them later
    // would move the elements and leave lptdesc and lprgelemdescParam dangling.
    block->params.resize(f.params.size());
    block->pointees.resize(f.params.size());
    for (size_t i = 0; i < f.params.size(); ++i) {
      ELEMDESC& e = block->params[i];
      // The model stores the pointed-to type, so the pointer level is added here. A by-reference
      // VT_BSTR becomes VT_PTR, with lptdesc leading to a VT_BSTR entry.
      if (f.params[i].byRef) {
        block->pointees[i].vt = f.params[i].vt;
        e.tdesc.vt = VT_PTR;
        e.tdesc.lptdesc = &block->pointees[i];
      } else {
        e.tdesc.vt = f.params[i].vt;
      }
      e.paramdesc.wParamFlags = f.params[i].flags;
    }
    FUNCDESC& d = block->desc;
    d.memid = f.id;
    d.funckind = FUNC_PUREVIRTUAL;
    d.invkind = f.kind;
    d.callconv = CC_STDCALL;
    d.cParams = static_cast<SHORT>(f.params.size());
    // A byte offset, not an index: slot 7 gives 56 with 8-byte pointers.
    d.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
    d.lprgelemdescParam = block->params.data();
    d.elemdescFunc.tdesc.vt = VT_HRESULT;
    d.wFuncFlags = f.hidden ? FUNCFLAG_FHIDDEN : 0;
    *desc = &block->desc;
    std::lock_guard lock(mutex_);
    // The address of the description is the key by which ReleaseFuncDesc finds the block. Moving
    // the unique_ptr does not move the block, so the pointer already given out stays valid.
    descriptions_[&block->desc] = std::move(owned);
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* desc) override;

  // The function's own name comes first, then its parameters in order, cut off at maxNames. With
  // room for 2, a function of three parameters yields its name and the first parameter. Only the
  // first function with the id is used.
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    for (const Function& f : Type().functions) {
      if (f.id != memid) continue;
      if (maxNames > 0) names[(*count)++] = Alloc(f.name);
      for (const Param& p : f.params)
        if (*count < maxNames) names[(*count)++] = Alloc(p.name);
      return S_OK;
    }
    // Constants carry no id in the model, so their position serves as the member id.
    for (size_t i = 0; i < Type().constants.size(); ++i) {
      if (static_cast<MEMBERID>(i) != memid || maxNames == 0) continue;
      names[(*count)++] = Alloc(Type().constants[i].first);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // The handle is simply an index into the library's types, the same number that GetRefTypeInfo
  // takes.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (Type().kind == TKIND_COCLASS) {
      if (index >= Type().implemented.size()) return TYPE_E_ELEMENTNOTFOUND;
      *ref = static_cast<HREFTYPE>(IndexOf(Type().implemented[index].first));
      return S_OK;
    }
    if (Type().kind != TKIND_INTERFACE || index != 0 || !library_->Find(Type().base))
      return TYPE_E_ELEMENTNOTFOUND;
    *ref = static_cast<HREFTYPE>(IndexOf(Type().base));
    return S_OK;
  }

  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (Type().kind != TKIND_COCLASS || index >= Type().implemented.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = Type().implemented[index].second;
    return S_OK;
  }

  // The new object shares this one's library object and model, and its first reference goes to the
  // caller.
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    if (ref >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfoImpl(lib_, library_, ref);
    return S_OK;
  }

  // The first name is looked up among the functions, the others among that function's parameters.
  // A parameter's id is its position from 0, so a function name followed by its second parameter's
  // name gives the function's id and 1.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids) return E_INVALIDARG;
    if (count == 0) return S_OK;
    // Filled in beforehand so that names not found are marked even when the call fails.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const Function* found = nullptr;
    // The loop does not stop at a match, so the last function of that name wins.
    for (const Function& f : Type().functions)
      if (names[0] && EqualsNoCase(f.name, names[0])) found = &f;
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (size_t p = 0; p < found->params.size(); ++p)
        if (names[i] && EqualsNoCase(found->params[p].name, names[i])) ids[i] = static_cast<MEMBERID>(p);
      // The remaining names are still resolved after a miss, so the caller can see which ones
      // failed.
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    if (!instance || !params) return E_INVALIDARG;
    for (const Function& f : Type().functions) {
      // A property's getter and setter can share one id, and the kind tells them apart. Kinds are
      // bits: flags of 3 (method or property get) accept INVOKE_FUNC as well as
      // INVOKE_PROPERTYGET, and the first listed match is called.
      if (f.id != memid || !(f.kind & flags)) continue;
      return InvokeFunction(instance, f, params, result, exception, argError);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                           BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    // MEMBERID_NIL asks about the type itself. Each output may be null when the caller does not
    // want it, and an empty description is answered as a null BSTR.
    if (memid == MEMBERID_NIL) {
      if (name) *name = Alloc(Type().name);
      if (doc) *doc = Type().doc.empty() ? nullptr : Alloc(Type().doc);
      return S_OK;
    }
    for (const Function& f : Type().functions) {
      if (f.id != memid) continue;
      if (name) *name = Alloc(f.name);
      if (doc) *doc = f.doc.empty() ? nullptr : Alloc(f.doc);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override {
    if (lib) {
      *lib = lib_;
      // The pointer handed out carries its own reference, which the caller must release.
      lib_->AddRef();
    }
    if (index) *index = static_cast<UINT>(index_);
    return S_OK;
  }

 private:
  ~TypeInfoImpl() override { lib_->Release(); }

  // Exact, case-sensitive search. A name that is not in the library gives types.size(), an index
  // GetRefTypeInfo rejects.
  size_t IndexOf(const std::wstring& name) const {
    for (size_t i = 0; i < library_->types.size(); ++i)
      if (library_->types[i].name == name) return i;
    return library_->types.size();
  }

  // Counted by hand in the constructor and destructor.
  ITypeLib* lib_;
  // Read-only and shared by the objects made from it, so reading it takes no lock.
  std::shared_ptr<const Library> library_;
  size_t index_;
  // Guards descriptions_ only.
  std::mutex mutex_;
  std::map<FUNCDESC*, std::unique_ptr<FuncBlock>> descriptions_;  // handed out, not yet released
};

// Erasing the entry frees the description together with its parameter arrays. A pointer that is
// not in the map, null included, is ignored. Blocks never released go when the object is
// destroyed.
void TypeInfoImpl::ReleaseFuncDesc(FUNCDESC* desc) {
  std::lock_guard lock(mutex_);
  descriptions_.erase(desc);
}

// The library holds no pointers to the type objects it creates, while each of them holds a
// reference to it. That one-way ownership avoids a cycle that would keep both alive.
class TypeLibImpl final : public Object<ITypeLib> {
 public:
  explicit TypeLibImpl(std::shared_ptr<const Library> library) : library_(std::move(library)) {}

  const std::shared_ptr<const Library>& Model() const { return library_; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(library_->types.size()); }

  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfoImpl(this, library_, index);
    return S_OK;
  }

  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = library_->types[index].kind;
    return S_OK;
  }

  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (size_t i = 0; i < library_->types.size(); ++i) {
      // Types without a GUID keep the null default, so a search for GUID_NULL would hit one of
      // them by accident. It finds nothing instead.
      if (library_->types[i].guid != guid || guid == GUID_NULL) continue;
      *info = new TypeInfoImpl(this, library_, i);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetLibAttr(TLIBATTR** attr) override {
    // The block comes from new and must go back through ReleaseTLibAttr, which deletes it.
    if (!attr) return E_INVALIDARG;
    *attr = new TLIBATTR{library_->guid, library_->lcid, SYS_WIN32, library_->major, library_->minor, 0};
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    // Index -1 means the library itself; 0 and up are its types.
    if (index == -1) {
      if (name) *name = Alloc(library_->name);
      if (doc) *doc = library_->doc.empty() ? nullptr : Alloc(library_->doc);
      return S_OK;
    }
    if (index < 0 || static_cast<size_t>(index) >= library_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    const TypeDef& type = library_->types[static_cast<size_t>(index)];
    if (name) *name = Alloc(type.name);
    if (doc) *doc = type.doc.empty() ? nullptr : Alloc(type.doc);
    return S_OK;
  }

 private:
  std::shared_ptr<const Library> library_;
};

}  // namespace

ITypeLib* MakeTypeLib(std::shared_ptr<const Library> library) {
  return new TypeLibImpl(std::move(library));
}

std::shared_ptr<const Library> ModelOf(ITypeLib* lib) {
  // The cast tells our own objects from other implementations of ITypeLib, and a null pointer also
  // ends up as null. The returned shared pointer keeps the model alive independently of the
  // library object.
  auto* impl = dynamic_cast<TypeLibImpl*>(lib);
  return impl ? impl->Model() : nullptr;
}

}  // namespace winsim::com::typelib

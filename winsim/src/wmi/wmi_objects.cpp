// The WMI objects: locator, namespace, query results and class objects. The
// locator is registered with the com area when the program starts.
#include <cwchar>
#include <string>
#include <vector>

#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/wmi.h>

#include "wmi_classes.h"
#include "wql.h"

namespace winsim::wmi {
namespace {

// One result row. It owns its copy of the properties, so it outlives the enumerator and the
// services object it came from.
class ClassObject final : public com::Object<IWbemClassObject> {
 public:
  explicit ClassObject(Instance properties) : properties_(std::move(properties)) {}

  HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name || flags != 0) return WBEM_E_INVALID_PARAMETER;
    for (const Property& p : properties_) {
      if (!EqualsNoCase(p.name, name)) continue;
      // A null value carries no type of its own and is reported as CIM_STRING.
      if (type) *type = p.value.kind == Value::Kind::Number ? CIM_UINT32 : CIM_STRING;
      if (flavor) *flavor = 0;
      // A caller may pass no `value` just to learn whether the property exists and what type it
      // has.
      if (!value) return WBEM_S_NO_ERROR;
      // VariantInit overwrites without freeing, so whatever the caller's VARIANT held before must
      // have been cleared by the caller.
      VariantInit(value);
      switch (p.value.kind) {
        case Value::Kind::Null:
          value->vt = VT_NULL;
          break;
        case Value::Kind::Number:  // WMI hands 32-bit unsigned integers over as VT_I4
          value->vt = VT_I4;
          // The bits are kept, so numbers above 2147483647 turn negative: 4294967295 arrives as
          // -1.
          value->lVal = static_cast<LONG>(p.value.number);
          break;
        case Value::Kind::Text:
          value->bstrVal = SysAllocStringLen(p.value.text.data(), static_cast<UINT>(p.value.text.size()));
          // `vt` is set only after the allocation succeeded. On failure the VARIANT stays VT_EMPTY
          // and can still be cleared.
          if (!value->bstrVal) return E_OUTOFMEMORY;
          value->vt = VT_BSTR;
          break;
      }
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Instance properties_;
};

// Walks a fixed set of rows chosen when the query ran, so Reset replays the same rows rather than
// querying again.
class ObjectEnumerator final : public com::Object<IEnumWbemClassObject> {
 public:
  explicit ObjectEnumerator(std::vector<Instance> instances) : instances_(std::move(instances)) {}

  HRESULT Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }

  // The rows are already there, so the timeout is checked but never waited for. With three rows
  // and a count of 2, the first call gives 2 and WBEM_S_NO_ERROR, the second 1 and WBEM_S_FALSE,
  // the third 0 and WBEM_S_FALSE.
  HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned || (timeout < 0 && timeout != WBEM_INFINITE)) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < instances_.size())
      objects[(*returned)++] = new ClassObject(instances_[next_++]);
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<Instance> instances_;
  size_t next_ = 0;
};

// The literal arrives as text whether or not it was quoted. Numbers must match their decimal form
// exactly, so 7 matches but 007 doesn't. A null value matches the word NULL in either case.
bool Matches(const Value& value, const std::wstring& literal) {
  switch (value.kind) {
    case Value::Kind::Null:
      return EqualsNoCase(literal, L"NULL");
    case Value::Kind::Text:
      return EqualsNoCase(value.text, literal);
    case Value::Kind::Number:
      return literal == std::to_wstring(value.number);
  }
  return false;
}

// The result points into `instance` and is valid only while that instance lives unchanged.
const Property* FindProperty(const Instance& instance, const std::wstring& name) {
  for (const Property& p : instance)
    if (EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

// Asks the class and not an instance, so an unknown name is refused even when the class has no
// instances.
bool IsProperty(const ClassData& data, const std::wstring& name) {
  for (const std::wstring& p : data.properties)
    if (EqualsNoCase(p, name)) return true;
  return false;
}

class Services final : public com::Object<IWbemServices> {
 public:
  HRESULT ExecQuery(const BSTR language, const BSTR text, LONG flags, IWbemContext* context,
                    IEnumWbemClassObject** result) override {
    if (!result || !language || !text) return WBEM_E_INVALID_PARAMETER;
    *result = nullptr;
    // The order of the checks decides which error a query with several mistakes gets: language,
    // then syntax, then class, then property names.
    if (!EqualsNoCase(language, L"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    const auto query = ParseQuery(text);
    if (!query) return WBEM_E_INVALID_QUERY;
    auto data = LoadClass(query->className);
    if (!data) return WBEM_E_INVALID_CLASS;
    for (const std::wstring& p : query->properties)
      if (!IsProperty(*data, p)) return WBEM_E_INVALID_QUERY;
    for (const Condition& c : query->conditions)
      if (!IsProperty(*data, c.property)) return WBEM_E_INVALID_QUERY;

    std::vector<Instance> selected;
    for (const Instance& instance : data->instances) {
      bool match = true;
      // The lookup can be dereferenced because the names were checked above and each instance
      // carries all the properties of its class.
      for (const Condition& c : query->conditions)
        match = match && Matches(FindProperty(instance, c.property)->value, c.value);
      if (!match) continue;
      if (query->properties.empty()) {
        selected.push_back(instance);
        continue;
      }
      Instance projected;
      // The row follows the order of the SELECT list. Copying the whole property keeps the class's
      // spelling of the name, not the query's.
      for (const std::wstring& p : query->properties) projected.push_back(*FindProperty(instance, p));
      selected.push_back(std::move(projected));
    }
    *result = new ObjectEnumerator(std::move(selected));
    return WBEM_S_NO_ERROR;
  }
};

// "ROOT\CIMV2" of this machine, with or without "\\.\" or "\\<computer>\" before it.
HRESULT CheckNamespace(std::wstring path) {
  // Forward slashes are accepted, so //./root/cimv2 is the same path as \\.\root\cimv2.
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (path.rfind(L"\\\\", 0) == 0) {
    // The search starts after the two leading backslashes. For \\WINSIM-PC\ROOT\CIMV2 it finds
    // position 11, which gives the 9 characters WINSIM-PC as the server and ROOT\CIMV2 as the
    // rest.
    const size_t end = path.find(L'\\', 2);
    if (end == std::wstring::npos) return WBEM_E_INVALID_NAMESPACE;
    const std::wstring server = path.substr(2, end - 2);
    if (server != L"." && !EqualsNoCase(server, Machine::Current().ComputerName()) &&
        !EqualsNoCase(server, L"localhost"))
      return WBEM_E_TRANSPORT_FAILURE;
    path = path.substr(end + 1);
  }
  return EqualsNoCase(path, L"ROOT\\CIMV2") ? WBEM_S_NO_ERROR : WBEM_E_INVALID_NAMESPACE;
}

class Locator final : public com::Object<IWbemLocator> {
 public:
  HRESULT ConnectServer(const BSTR resource, const BSTR user, const BSTR password, const BSTR locale,
                        LONG securityFlags, const BSTR authority, IWbemContext* context,
                        IWbemServices** services) override {
    if (!services || !resource) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    // Credentials are for remote connections only.
    if ((user && *user) || (password && *password)) return E_ACCESSDENIED;
    // Null and empty credentials both count as none and get this far. The namespace is checked
    // before a services object is made, so a failure leaves `*services` null.
    const HRESULT hr = CheckNamespace(resource);
    if (FAILED(hr)) return hr;
    *services = new Services;
    return WBEM_S_NO_ERROR;
  }
};

HRESULT CreateLocator(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  Locator* locator = new Locator;
  const HRESULT hr = locator->QueryInterface(iid, object);
  // QueryInterface took a reference of its own for the caller. Dropping the one from creation
  // leaves the caller as sole owner, or destroys the locator when the interface isn't supported.
  locator->Release();
  return hr;
}

// The registration is the side effect of initialising this constant. The returned value only gives
// the initialiser something to store.
const bool g_registered = [] {
  com::RegisterClass(CLSID_WbemLocator, &CreateLocator);
  return true;
}();

}  // namespace
}  // namespace winsim::wmi

// Referenced by the link options of winsim_wmi, so that every program that
// links the area keeps this file and its class registration.
extern "C" const bool winsim_wmi_classes = winsim::wmi::g_registered;

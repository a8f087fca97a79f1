// Writing and removing a product's registration (the keys msi.h lists) and
// the values of its Registry table. Callers run these inside one registry
// transaction; a failing registry call throws RegistryWriteError.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <winsim/types.h>

namespace winsim::msi {

class RegistryWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProductRecord {
  std::wstring productCode, upgradeCode, packageCode;
  std::wstring name, version, publisher, language;
  std::wstring installLocation, installSource, packageName, localPackage;
  bool is64Bit = false;
  bool systemComponent = false;
  // Features in the package's order: name, parent, installed locally, the
  // packed codes of its components.
  struct Feature {
    std::wstring name, parent;
    bool local = false;
    std::wstring components;
  };
  std::vector<Feature> features;
  // Installed components: braced code -> key path.
  std::map<std::wstring, std::wstring> components;
};

// The client products of components by braced component code: braced product
// code -> the key path it registered, as ComponentRegistrations::Clients reads
// them.
using ComponentClients = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

void WriteProductRegistration(const ProductRecord& product);
// Removes the product's registration and its client values of components:
// those of every component of the machine, or, given `clients` as read while
// the caller held the installer's execute mutex, only those of the components
// listed there; a component the product was the only client of goes whole.
void RemoveProductRegistration(const std::wstring& productCode, const std::wstring& upgradeCode,
                               const ComponentClients* clients = nullptr);

// The machine's component registrations, read at once from the key that
// holds them all.
class ComponentRegistrations {
 public:
  ComponentRegistrations();

  // The client products of a component (braced codes), each with the key path
  // it registered (empty when that is not a string).
  const std::map<std::wstring, std::wstring>& Clients(const std::wstring& componentCode) const;

 private:
  // By packed component code in upper case.
  std::unordered_map<std::wstring, std::map<std::wstring, std::wstring>> clients_;
  std::map<std::wstring, std::wstring> none_;
};
// The package path kept for an installed product: the cached copy, else the
// original source; empty when neither is there.
std::wstring ProductPackage(const std::wstring& productCode);

// A value of the Registry table: `root` -1 (HKLM for per-machine installs),
// 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU; `data` in its table form ("#1" a DWORD,
// "#x0A0B" binary, "#%text" expandable, "a[~]b" multi-string, else a string).
void WriteTableValue(int root, bool view64, const std::wstring& key, const std::wstring& name,
                     const std::wstring& data);
void RemoveTableValue(int root, bool view64, const std::wstring& key, const std::wstring& name);

}  // namespace winsim::msi

// The WMI classes of the simulated machine and their instances.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::wmi {

struct Value {
  enum class Kind { Null, Text, Number } kind = Kind::Null;
  std::wstring text;
  DWORD number = 0;
};

struct Property {
  std::wstring name;
  Value value;
};

using Instance = std::vector<Property>;

struct ClassData {
  std::wstring name;                     // as WMI spells it
  std::vector<std::wstring> properties;  // every property of the class
  std::vector<Instance> instances;
};

// The class with its current instances; nothing for an unknown class.
std::optional<ClassData> LoadClass(const std::wstring& className);

}  // namespace winsim::wmi

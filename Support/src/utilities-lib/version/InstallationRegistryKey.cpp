#include "version/InstallationRegistryKey.h"

#include <boost/format.hpp>

namespace {
constexpr const wchar_t* kProductDisplayName = L"Quorvel 20";
}

std::wstring GetProductRegistryKey() {
  return (boost::wformat(L"Software\\%s") % kProductDisplayName).str();
}

std::wstring GetInstallationRegistryKey() {
  return GetProductRegistryKey() + L"\\Installation";
}

#include "version/InstallationRegistryKey.h"

#include <boost/format.hpp>

namespace {
constexpr const wchar_t* kProductDisplayName = L"Quorvel 20";
}

std::wstring GetInstallationRegistryKey() {
  return (boost::wformat(L"Software\\%s\\Installation") % kProductDisplayName).str();
}

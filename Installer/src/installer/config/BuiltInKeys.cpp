/*
 * Finds the key for a role among the running executable's resources and returns its decoded bytes,
 * or an empty string when the resource is absent or empty.
 */
#include "config/BuiltInKeys.h"

#include <winsim/module.h>
#include <winsim/resource.h>

#include "config/JsonCrypto.h"

namespace TrelisInstaller {

const wchar_t* KeyResourceName(KeyRole role) {
  switch (role) {
    case KeyRole::ImmutablePart:
      return L"IMMUTABLE_PART";
    case KeyRole::Settings:
      return L"SETTINGS";
    case KeyRole::SettingsPublic:
      return L"SETTINGS_PUBLIC";
    case KeyRole::Publishers:
      return L"PUBLISHERS";
  }
  return L"";
}

std::string BuiltInKey(KeyRole role) {
  const HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, KeyResourceName(role), L"KEY");
  if (!resource) return {};
  const DWORD size = SizeofResource(module, resource);
  const void* data = LockResource(LoadResource(module, resource));
  if (!data || size == 0) return {};
  // The length comes from the resource, not from a terminating NUL. Malformed text makes
  // Base64Decode throw instead of giving an empty result.
  return Base64Decode(std::string(static_cast<const char*>(data), size));
}

}  // namespace TrelisInstaller

// The installer's RSA keys of signed JSON documents (JsonSettingsManager.h).
//
// They are settings of the build, not part of the source: the build makes
// them (or takes them from the folder named by QUORVEL_KEY_DIR) and carries
// each as one line of Base64 text in a resource of the executable, type "KEY".
#pragma once

#include <string>

namespace TrelisInstaller {

enum class KeyRole {
  ImmutablePart,   // private key for "applicationSettings"."immutable"
  Settings,        // private key for the settings documents
  SettingsPublic,  // its public half, with which the installer signs them
  Publishers,      // private key for the publisher names of the update service
};

// The resource name of a key ("IMMUTABLE_PART", "SETTINGS", ...).
const wchar_t* KeyResourceName(KeyRole role);
// The key's DER bytes (PKCS#8 for private keys, SubjectPublicKeyInfo for the
// public one) from the running executable; empty when it carries none.
std::string BuiltInKey(KeyRole role);

}  // namespace TrelisInstaller

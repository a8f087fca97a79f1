/*
 * Signs and verifies settings documents that can carry two signatures, one inside the immutable
 * part and one at the top level. A signature is the document's digest, encrypted with the public
 * key and stored as Base64; verification decrypts it with the private key and compares it with a
 * freshly calculated digest. The outer digest covers the immutable part without its inner
 * signature, so signing and checking must both strip that first. Caught errors are collected in
 * the manager's messages.
 */
#include "config/JsonSettingsManager.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "config/CanonicalText.h"
#include "config/JsonCrypto.h"

namespace {

constexpr const char* kSignature = "signature";
constexpr const char* kApplicationSettings = "applicationSettings";
constexpr const char* kImmutable = "immutable";

template <class Json>
bool SignDocument(Json& document, const std::string& publicKeyDer, std::vector<std::string>& messages) {
  // The digest must not cover an earlier signature, so that goes first. The 128 digest characters
  // are encrypted as chunks of 86 and 42, giving two 128-byte blocks and 344 characters of Base64.
  // If encryption throws, the document stays without a signature member.
  document.erase(kSignature);
  const std::string digest = CalculateDigest(document);
  try {
    document[kSignature] = Base64Encode(RsaEncrypt(digest, publicKeyDer));
    return true;
  } catch (const std::exception& e) {
    messages.push_back(e.what());
    return false;
  }
}

template <class Json>
void SignSettingsDocument(JsonSettingsManager& manager, Json& document, const std::string& immutableKey,
                          const std::string& key) {
  try {
    document.erase(kSignature);
    if (!document.contains(kApplicationSettings)) {
      manager.Sign(document, key);
      return;
    }
    Json applicationSettings = document[kApplicationSettings];
    if (!applicationSettings.contains(kImmutable)) return;
    Json immutable = applicationSettings[kImmutable];
    if (immutable.contains(kSignature)) {
      immutable.erase(kSignature);
      // The immutable part is a copy, so its stripped form has to be written back; otherwise the
      // outer digest would include the old inner signature.
      document[kApplicationSettings][kImmutable] = immutable;
    }
    manager.Sign(immutable, immutableKey);
    // The document still holds the unsigned immutable part here. Storing the signed part before
    // this call would change the outer digest, and CheckSignatures would reject the result.
    manager.Sign(document, key);
    applicationSettings[kImmutable] = immutable;
    // Replaces only this member, so the top-level signature just made stays in place.
    document[kApplicationSettings] = applicationSettings;
  } catch (const std::exception& e) {
    manager.messages.push_back(e.what());
  }
}

}  // namespace

JsonSettingsManager::~JsonSettingsManager() = default;

bool JsonSettingsManager::Sign(nlohmann::ordered_json& document, const std::string& publicKeyDer) {
  return SignDocument(document, publicKeyDer, messages);
}

bool JsonSettingsManager::Sign(nlohmann::json& document, const std::string& publicKeyDer) {
  return SignDocument(document, publicKeyDer, messages);
}

void JsonSettingsManager::SignSettings(nlohmann::ordered_json& document,
                                       const std::string& immutablePublicKeyDer,
                                       const std::string& publicKeyDer) {
  SignSettingsDocument(*this, document, immutablePublicKeyDer, publicKeyDer);
}

void JsonSettingsManager::SignSettings(nlohmann::json& document, const std::string& immutablePublicKeyDer,
                                       const std::string& publicKeyDer) {
  SignSettingsDocument(*this, document, immutablePublicKeyDer, publicKeyDer);
}

bool JsonSettingsManager::VerifySignature(const nlohmann::json& document, const std::string& privateKeyDer) {
  const auto signature = document.find(kSignature);
  // A missing signature, or one that is not a string, fails without adding a message.
  if (signature == document.end() || !signature->is_string()) return false;
  try {
    const std::string expected = RsaDecrypt(Base64Decode(signature->get<std::string>()), privateKeyDer);
    // Works on a copy because the caller's document is const, and removes the signature because
    // SignDocument calculated the digest without it.
    nlohmann::json unsigned_ = document;
    unsigned_.erase(kSignature);
    return expected == CalculateDigest(unsigned_);
  } catch (const std::exception& e) {
    messages.push_back(e.what());
    return false;
  }
}

bool JsonSettingsManager::CheckSignatures(const nlohmann::json& document,
                                          const std::string& immutablePrivateKeyDer,
                                          const std::string& privateKeyDer) {
  if (!document.contains(kApplicationSettings)) return VerifySignature(document, privateKeyDer);
  nlohmann::json applicationSettings = document.at(kApplicationSettings);
  if (!applicationSettings.contains(kImmutable)) return VerifySignature(document, privateKeyDer);
  nlohmann::json immutable = applicationSettings.at(kImmutable);
  nlohmann::json copy = document;
  if (immutable.contains(kSignature)) {
    // The inner signature is checked while still present, with its own key; a mismatch ends the
    // check before the outer signature is looked at.
    if (!VerifySignature(immutable, immutablePrivateKeyDer)) return false;
    immutable.erase(kSignature);
    applicationSettings[kImmutable] = immutable;
    // Rebuilds the document as it stood when the outer signature was made. Its top-level signature
    // remains, since VerifySignature reads it and removes it itself.
    copy[kApplicationSettings] = applicationSettings;
  }
  return VerifySignature(copy, privateKeyDer);
}

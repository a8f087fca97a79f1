// Signs, verifies and validates JSON settings documents.
//
// A "signature" member holds the Base64 text of the RSA-OAEP encryption of the
// document's digest (CanonicalText.h) under a public key; it is checked by
// decrypting it with the matching private key. This is the format that the
// product's stored documents use. Whoever has the public key (it ships in the
// executable) can make a valid "signature", so a passing check says that a
// document is well-formed in this format, nothing about who wrote it.
//
// Writers sign ordered documents (members keep their insertion order, so the
// "signature" member ends up last); readers verify sorted documents. The
// digest does not depend on member order.
//
// Every validation entry point clears `messages` first; signature operations
// only append to it. One object is used by one thread at a time.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

class JsonSettingsManager {
 public:
  virtual ~JsonSettingsManager();

  // True when `settings` meets the description and the rules of `validator`.
  // Reading the validator inserts nulls for missing descriptor members and
  // removes matched list item descriptors, so load it afresh for every call.
  // Throws when the validator itself is malformed (not an object, a descriptor
  // type that is not a number).
  virtual bool Validate(const nlohmann::json& settings, nlohmann::json& validator);
  // Loads both files (Windows paths) and validates; false on any load failure.
  virtual bool ValidateFiles(const std::wstring& settingsPath, const std::wstring& validatorPath);

  // Signs "applicationSettings"."immutable" with the first key and the whole
  // document with the second. Errors are recorded in `messages`.
  virtual void SignSettings(nlohmann::ordered_json& document, const std::string& immutablePublicKeyDer,
                            const std::string& publicKeyDer);
  virtual void SignSettings(nlohmann::json& document, const std::string& immutablePublicKeyDer,
                            const std::string& publicKeyDer);
  // True when the immutable part's signature (if any) verifies with the first
  // key and the whole document's with the second.
  virtual bool CheckSignatures(const nlohmann::json& document, const std::string& immutablePrivateKeyDer,
                               const std::string& privateKeyDer);

  // Replaces the document's "signature" member. False (and the library's
  // message recorded) when encryption failed; the document then has no
  // "signature". Throws when the document is not an object.
  virtual bool Sign(nlohmann::ordered_json& document, const std::string& publicKeyDer);
  virtual bool Sign(nlohmann::json& document, const std::string& publicKeyDer);
  // True when the document's "signature" member verifies. Errors of the
  // cryptographic library are recorded in `messages`.
  virtual bool VerifySignature(const nlohmann::json& document, const std::string& privateKeyDer);

  std::vector<std::string> messages;
};

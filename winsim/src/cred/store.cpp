#include "store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>

#include "seal.h"

namespace fs = std::filesystem;

namespace winsim::cred {
namespace {

// A list of flat entries: a few KiB per credential.
constexpr std::uint64_t kMaxStoreSize = 4u << 20;
constexpr int kMaxStoreDepth = 4;

fs::path Folder() {
  return Machine::Current().SystemDir() / "credentials";
}

fs::path UserFile() {
  return Folder() / (ToUtf8(Machine::Current().UserSid()) + ".json");
}

// The machine's credential key, made on first use; the file is readable by its owner only.
std::string MachineKey() {
  return KeyFromFile(Folder() / "machine.key");
}

// The credential's identity is authenticated with its secret, so a sealed
// secret copied to another entry no longer opens.
std::string Identity(const StoredCredential& credential) {
  return std::to_string(credential.type) + ":" + ToUtf8(ToUpper(credential.target));
}

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(length);
  return text;
}

std::optional<std::string> FromBase64(const std::string& text) {
  if (text.size() % 4) return std::nullopt;
  std::string bytes(text.size() / 4 * 3 + 1, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// The user's entries; none when the file is missing, too large, deeper than
// an entry list goes or not JSON.
nlohmann::json ReadEntries() {
  const auto text = hostfile::Read(UserFile(), kMaxStoreSize);
  if (!text) return nlohmann::json::array();
  const nlohmann::json::parser_callback_t shallow = [](int depth, nlohmann::json::parse_event_t,
                                                       nlohmann::json&) {
    if (depth > kMaxStoreDepth) throw std::length_error("credential store nested too deeply");
    return true;
  };
  nlohmann::json entries;
  try {
    entries = nlohmann::json::parse(*text, shallow, false);
  } catch (const std::length_error&) {
    return nlohmann::json::array();
  }
  if (!entries.is_array()) return nlohmann::json::array();
  return entries;
}

std::optional<StoredCredential> FromJson(const nlohmann::json& entry, const std::string& key) {
  try {
    StoredCredential credential;
    credential.type = entry.at("type").get<DWORD>();
    credential.flags = entry.at("flags").get<DWORD>();
    credential.persist = entry.at("persist").get<DWORD>();
    credential.target = FromUtf8(entry.at("target").get<std::string>());
    credential.comment = FromUtf8(entry.at("comment").get<std::string>());
    credential.targetAlias = FromUtf8(entry.at("targetAlias").get<std::string>());
    credential.userName = FromUtf8(entry.at("userName").get<std::string>());
    credential.lastWritten = entry.at("lastWritten").get<std::uint64_t>();
    const auto sealed = FromBase64(entry.at("secret").get<std::string>());
    if (!sealed) return std::nullopt;
    auto secret = Unseal(key, Identity(credential), *sealed);
    if (!secret) return std::nullopt;
    credential.secret = std::move(*secret);
    return credential;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

nlohmann::json ToJson(const StoredCredential& credential, const std::string& key) {
  return {{"type", credential.type},
          {"flags", credential.flags},
          {"persist", credential.persist},
          {"target", ToUtf8(credential.target)},
          {"comment", ToUtf8(credential.comment)},
          {"targetAlias", ToUtf8(credential.targetAlias)},
          {"userName", ToUtf8(credential.userName)},
          {"lastWritten", credential.lastWritten},
          {"secret", Base64(Seal(key, Identity(credential), credential.secret))}};
}

bool Matches(const nlohmann::json& entry, const std::wstring& target, DWORD type) {
  const auto typeIt = entry.find("type");
  const auto targetIt = entry.find("target");
  return typeIt != entry.end() && targetIt != entry.end() && typeIt->is_number_unsigned() &&
         targetIt->is_string() && typeIt->get<DWORD>() == type &&
         EqualsNoCase(FromUtf8(targetIt->get<std::string>()), target);
}

void WriteEntries(const nlohmann::json& entries) {
  hostfile::WriteAtomic(UserFile(), entries.dump(2), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

std::vector<StoredCredential> Load() {
  const auto entries = ReadEntries();
  if (entries.empty()) return {};
  const std::string key = MachineKey();
  std::vector<StoredCredential> credentials;
  for (const auto& entry : entries) {
    if (auto credential = FromJson(entry, key)) credentials.push_back(std::move(*credential));
  }
  return credentials;
}

void Save(const StoredCredential& credential) {
  const std::string key = MachineKey();
  const hostfile::ExclusiveLock lock(Folder() / ".lock");
  auto entries = ReadEntries();
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const nlohmann::json& entry) {
    return Matches(entry, credential.target, credential.type);
  });
  if (it != entries.end())
    *it = ToJson(credential, key);
  else
    entries.push_back(ToJson(credential, key));
  WriteEntries(entries);
}

bool Remove(const std::wstring& target, DWORD type) {
  fs::create_directories(Folder());
  const hostfile::ExclusiveLock lock(Folder() / ".lock");
  auto entries = ReadEntries();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const nlohmann::json& entry) { return Matches(entry, target, type); });
  if (it == entries.end()) return false;
  entries.erase(it);
  WriteEntries(entries);
  return true;
}

}  // namespace winsim::cred

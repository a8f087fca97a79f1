// Secrets sealed with a key kept in the machine folder: AES-256-GCM under a
// random nonce, with associated data that the seal authenticates along, so a
// sealed secret opens only for the purpose it was sealed for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace winsim::cred {

inline constexpr std::size_t kSealKeySize = 32;

// The key in the file at `path`, made on first use (random bytes, readable by
// the file's owner only); makers on the machine are serialised by a lock file
// beside it. Throws std::runtime_error when no key can be made.
std::string KeyFromFile(const std::filesystem::path& path);

// Nonce, cipher text and tag.
std::string Seal(const std::string& key, const std::string& associated, const std::string& secret);
// Nothing when the sealed bytes were not sealed with this key and associated
// data, or were changed since.
std::optional<std::string> Unseal(const std::string& key, const std::string& associated,
                                  const std::string& sealed);

}  // namespace winsim::cred

#include "geoip/GeoIpDetector.h"

#include <atomic>
#include <boost/locale/encoding_utf.hpp>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <utility>

#include <winsim/com.h>
#include <winsim/files.h>
#include <winsim/network.h>
#include <winsim/text.h>

#include "config/BuiltInKeys.h"
#include "config/JsonCrypto.h"
#include "config/SettingsFile.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "fs/FolderHandle.h"
#include "fs/SmallFileReader.h"
#include "geoip/GeoIpService.h"
#include "log/Log.h"
#include "os/ComInitializer.h"

namespace TrelisInstaller {
namespace {

using LocationInfo = GeoIpDetector::LocationInfo;

constexpr std::size_t kCipherBlock = 128;
// A location of a few hundred bytes, encrypted and in Base64.
constexpr std::uint64_t kMaxCacheSize = 64u << 10;
// The answer of the service and the attributes of its location kept in order.
constexpr std::size_t kMaxAnswerSize = 16u << 10;
constexpr std::size_t kMaxAttributes = 64;
// One lookup, both of its tries, takes at most this long.
constexpr long kLookupSeconds = 60;

std::recursive_mutex g_mutex;
std::shared_ptr<LocationInfo> g_location;
// The run's one budget for its location: set by its first lookup and shared by every later one, so a
// service that trickles or never answers holds the run once, however often it looks.
std::optional<std::chrono::steady_clock::time_point> g_deadline;
bool g_outOfTimeLogged = false;
std::atomic<bool> g_saved{false};
// The cache files whose refusal has been logged.
std::set<std::wstring> g_refusedCaches;

std::wstring CachePath() {
  const std::wstring& folder = GetCommonFilesDir();
  return folder.empty() ? std::wstring() : folder + L"\\installer-cache";
}

// The location in a service answer or the cache's plaintext; null when it
// holds none. Throws std::length_error for a text longer, or with more
// attributes, than a location has.
std::shared_ptr<LocationInfo> ParseRawInfo(const std::wstring& raw) {
  if (raw.size() > kMaxAnswerSize)
    throw std::length_error("the geo location answer is longer than " + std::to_string(kMaxAnswerSize));
  const std::string text = winsim::ToUtf8(raw);
  const auto start = text.find("<geoIP");
  const std::string fragment = start == std::string::npos ? text : text.substr(start);
  pugi::xml_document document;
  document.load_buffer(fragment.data(), fragment.size(), pugi::parse_default, pugi::encoding_utf8);
  pugi::xml_node element = document.child("geoIP");
  if (!element) return nullptr;
  element.remove_attribute("latitude");
  element.remove_attribute("longitude");

  const auto attributes = element.attributes();
  if (static_cast<std::size_t>(std::distance(attributes.begin(), attributes.end())) > kMaxAttributes)
    throw std::length_error("the geo location has more than " + std::to_string(kMaxAttributes) +
                            " attributes");

  auto location = std::make_shared<LocationInfo>();
  try {
    location->attributes = nlohmann::ordered_json::object();
    for (const pugi::xml_attribute& attribute : element.attributes())
      location->attributes[attribute.name()] = attribute.value();
  } catch (const std::exception& e) {
    location->attributes = nlohmann::ordered_json::object();
    LOG_NETW(Error) << e.what();
  }
  const auto value = [&element](const char* name) {
    return winsim::FromUtf8(element.attribute(name).value());
  };
  location->country = value("country");
  location->countryISO2 = value("countryISO2");
  location->state = value("state");
  location->city = value("city");
  location->IPAddress = value("IPAddress");
  location->status = value("status");
  location->raw = raw;
  return location;
}

std::string EncryptLocationInfo(const std::string& plain) {
  try {
    return Base64Encode(RsaEncrypt(plain, BuiltInKey(KeyRole::SettingsPublic)));
  } catch (const std::exception& e) {
    LOG_NETW(Error) << e.what();
    return {};
  }
}

// The cache's plaintext. Throws when the text is not whole 128-byte blocks of
// the built-in key's ciphertext or the result is not UTF-8.
std::wstring DecryptLocationInfo(const std::string& text) {
  const std::string cipher = Base64Decode(text);
  if (cipher.empty() || cipher.size() % kCipherBlock != 0)
    throw std::runtime_error("the cache is not a whole number of cipher blocks");
  const std::string plain = RsaDecrypt(cipher, BuiltInKey(KeyRole::Settings));
  return boost::locale::conv::utf_to_utf<wchar_t>(plain, boost::locale::conv::stop);
}

// The location kept in the cache file; null when there is none or the file is
// refused. Each lookup reads the file again, but its refusal is logged once per
// path: a run looks several times, on more than one thread.
std::shared_ptr<LocationInfo> LoadLocationInfoFromFile() {
  const std::wstring path = CachePath();
  if (path.empty()) return nullptr;
  std::string refusal;
  try {
    // Every user may write the cache's folder; the location kept is the installer's own.
    const std::string cached =
        ReadWholeFile(path, kMaxCacheSize, FSUtilBase::FileOwners::AdministratorsOrSystem)
            .value_or(std::string());
    if (cached.empty()) return nullptr;
    if (auto location = ParseRawInfo(DecryptLocationInfo(cached))) return location;
    refusal = winsim::ToUtf8(path) + " holds no location";
  } catch (const FSUtilBase::FileReadError& e) {
    refusal = e.what();
  } catch (const std::exception& e) {
    refusal = winsim::ToUtf8(path) + " is not taken: " + e.what();
  }
  if (g_refusedCaches.insert(path).second) {
    LOG_NETW(Error) << refusal;
  }
  return nullptr;
}

std::shared_ptr<LocationInfo> QueryLocationInfo(std::chrono::steady_clock::time_point deadline) {
  const std::lock_guard lock(g_mutex);
  if (g_location) return g_location;
  if (auto location = LoadLocationInfoFromFile()) return g_location = location;
  if (std::chrono::steady_clock::now() >= deadline) return nullptr;
  try {
    const ComInitializer com(COINIT_APARTMENTTHREADED);
    GeoIp::GeoIpService service;
    service.SetDeadline(deadline);
    std::wstring answer;
    service.GetLocationInfo(answer);
    if (!answer.empty()) return g_location = ParseRawInfo(answer);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << e.what();
  }
  LOG_NETW(Error) << "empty geo location info";
  return nullptr;
}

}  // namespace

std::shared_ptr<LocationInfo> GeoIpDetector::GetLocationInfo() {
  const std::lock_guard lock(g_mutex);
  // Both tries, and every later lookup of the run, share the first lookup's time.
  if (!g_deadline)
    g_deadline = std::chrono::steady_clock::now() +
                 std::chrono::seconds(winsim::network::DeadlineSeconds(kLookupSeconds));
  const auto deadline = *g_deadline;
  if (auto location = QueryLocationInfo(deadline)) return location;
  if (std::chrono::steady_clock::now() >= deadline) {
    if (!std::exchange(g_outOfTimeLogged, true)) {
      LOG_NETW(Error) << "The geo location lookup ran out of time";
    }
    return nullptr;
  }
  return QueryLocationInfo(deadline);
}

void GeoIpDetector::SaveLocationInfoCache() {
  if (g_saved) return;
  try {
    const std::lock_guard lock(g_mutex);
    if (!g_location) return;
    g_saved = true;
    if (g_location->raw.empty()) return;
    const std::string text = EncryptLocationInfo(winsim::ToUtf8(g_location->raw));
    const std::wstring path = CachePath();
    if (text.empty() || path.empty()) return;
    FSUtilBase::WriteFileAtomic(path, text);
  } catch (const std::exception& e) {
    LOG_NETW(Error) << e.what();
  }
}

void GeoIpDetector::DeleteLocationInfoCache() {
  const std::lock_guard lock(g_mutex);
  g_location.reset();
  g_refusedCaches.clear();
  if (const std::wstring path = CachePath(); !path.empty()) FSUtilBase::DeleteFileThroughFolder(path);
}

}  // namespace TrelisInstaller

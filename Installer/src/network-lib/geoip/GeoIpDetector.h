// Where the machine is: the geo-IP service's answer kept as one record per
// process and cached, encrypted, in the product's data folder.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace TrelisInstaller {

class GeoIpDetector {
 public:
  struct LocationInfo {
    std::wstring country;
    std::wstring countryISO2;
    std::wstring state;
    std::wstring city;
    std::wstring IPAddress;
    std::wstring status;
    std::wstring raw;                   // the answer as received or read from the cache
    nlohmann::ordered_json attributes;  // every attribute but the coordinates, in document order
  };

  // The record, from the cache file or else the service (asked at most twice
  // per call, both times within one minute); null when no location could be found.
  static std::shared_ptr<LocationInfo> GetLocationInfo();
  // Writes the cache file once per process, when a record exists.
  static void SaveLocationInfoCache();
  // Forgets the record and any refusal of the cache file, and deletes it.
  static void DeleteLocationInfoCache();
};

}  // namespace TrelisInstaller

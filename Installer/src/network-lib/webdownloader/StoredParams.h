// Download parameters kept in the registry: the origin set, signed, in the
// product key's binary value "Common data", and what the 2020 and 2021
// editions left in their "Links" keys. Both under HKEY_LOCAL_MACHINE in the
// registry view of the Windows's own bitness.
//
// The signature is made with the public key that ships in the executable, so
// anyone can make one: a stored set that verifies is well-formed, not proven
// to come from this program.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "config/ResourceReader.h"

namespace TrelisInstaller {

// "Common data" read back: every string member with a non-empty name and
// value but "signature". Empty when the value is missing or its signature
// does not verify; a member that is not a string ends the reading (logged),
// keeping the members before it.
DownloaderParams LoadParamsFromJsonFromRegistry();
// The signed document of the stored form: one string member per parameter
// with a value, in map order, then "signature". Null when signing fails
// (logged); an empty object for a set without values.
nlohmann::ordered_json GetJsonObjFrom(const DownloaderParams& params);
// Writes the compact text of a signed document as "Common data".
bool SaveParamsToRegistry(const std::string& compactDocument);

// The parameters of an earlier edition's "Links" key (e.g. "Software\Quorvel
// 2021\Links"): each text value by name, and the pairs of its "params".
DownloaderParams LoadEditionLinks(const std::wstring& keyPath);

// What the 2020 and 2021 editions left, each key read once.
struct EarlierEditionLinks {
  DownloaderParams of2020;
  DownloaderParams of2021;
};
EarlierEditionLinks LoadEarlierEditionLinks();

struct PrevVersionDownloaderParams {
  std::wstring productName;  // "Quorvel 2021" or "Quorvel 2020"; empty when neither left any
  DownloaderParams params;
};
// The newer earlier edition that left parameters, for the analytics of an upgrade.
PrevVersionDownloaderParams NewerEarlierEdition(const EarlierEditionLinks& links);

}  // namespace TrelisInstaller

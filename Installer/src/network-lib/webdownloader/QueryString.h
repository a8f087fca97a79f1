// The download's query string (the parameter "params": name=value pairs joined
// by "&") and the merge of an earlier edition's parameters into the origin set.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "config/ResourceReader.h"

namespace TrelisInstaller {

// The pairs found by the pattern "&?([^=]+)=([^&]+)&?", searched for again
// where each match ended, up to the `maxPairs`th; a later equal name replaces
// an earlier value.
DownloaderParams ParseParamsValue(const std::wstring& text,
                                  std::size_t maxPairs = std::numeric_limits<std::size_t>::max());
// Each pair as name "=" value in map order, joined by "&"; nothing escaped.
std::wstring JoinParams(const DownloaderParams& params);

// A copy of `origin` with `earlier` merged in: the names "src", "mkey2",
// "download_link", "redirector_link" and "contact_email" keep the origin's
// value when the origin has them; when both have "params", their pairs are
// merged by the same rule (pairs inside those pairs are not opened again);
// any other earlier value replaces the origin's.
DownloaderParams MergeDownloaderParams(const DownloaderParams& origin, const DownloaderParams& earlier);

// Takes every pair named exactly "mkey2" out of the map's "params" (created
// empty when missing) and, when `installationId` is not empty, appends
// "mkey2=" and the id, after an "&" unless "params" is empty or ends in one.
void ReplaceMkey2(DownloaderParams& params, const std::wstring& installationId);

}  // namespace TrelisInstaller

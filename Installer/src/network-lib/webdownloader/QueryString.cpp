#include "webdownloader/QueryString.h"

#include <boost/regex.hpp>

#include <array>

namespace TrelisInstaller {
namespace {

const std::array<std::wstring, 5> kProtectedNames{L"src", L"mkey2", L"download_link", L"redirector_link",
                                                  L"contact_email"};

bool IsProtected(const std::wstring& name) {
  const LessNoCase less;
  for (const std::wstring& protectedName : kProtectedNames)
    if (!less(name, protectedName) && !less(protectedName, name)) return true;
  return false;
}

bool IsParams(const std::wstring& name) {
  const LessNoCase less;
  return !less(name, L"params") && !less(L"params", name);
}

// Where the next match of the pattern starts, at or after `from`; npos when
// there is none. A match's name runs from its start (an "&" there taken as
// the separator) to the next "=", which a value character must follow, so a
// run of text whose "=" is not followed by one cannot start a match anywhere
// in it. Skipping such runs here keeps the search linear in the text's
// length; the pattern then only reads the pair that starts where it is told.
std::size_t NextPairStart(const std::wstring& text, std::size_t from) {
  while (from < text.size()) {
    if (text[from] == L'=') {
      ++from;
      continue;
    }
    const std::size_t equals = text.find(L'=', from);
    if (equals == std::wstring::npos) return std::wstring::npos;
    if (equals + 1 < text.size() && text[equals + 1] != L'&') return from;
    from = equals + 1;
  }
  return std::wstring::npos;
}

DownloaderParams Merge(const DownloaderParams& origin, const DownloaderParams& earlier, bool openParams) {
  DownloaderParams result = origin;
  for (const auto& [name, value] : earlier) {
    if (IsProtected(name) && result.count(name)) continue;
    const auto params = result.find(name);
    if (openParams && IsParams(name) && params != result.end()) {
      params->second = JoinParams(Merge(ParseParamsValue(params->second), ParseParamsValue(value), false));
      continue;
    }
    result[name] = value;
  }
  return result;
}

}  // namespace

DownloaderParams ParseParamsValue(const std::wstring& text, std::size_t maxPairs) {
  static const boost::wregex pattern(L"&?([^=]+)=([^&]+)&?");
  DownloaderParams pairs;
  boost::wsmatch match;
  std::size_t found = 0;
  for (std::size_t at = NextPairStart(text, 0); at != std::wstring::npos && found < maxPairs;
       at = NextPairStart(text, at), ++found) {
    if (!boost::regex_search(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), match, pattern,
                             boost::match_continuous))
      break;
    const std::wstring name = match.str(1), value = match.str(2);
    if (!name.empty() && !value.empty()) pairs[name] = value;
    at += static_cast<std::size_t>(match.length(0));
  }
  return pairs;
}

std::wstring JoinParams(const DownloaderParams& params) {
  std::wstring text;
  for (const auto& [name, value] : params) {
    if (!text.empty()) text += L'&';
    text += name + L'=' + value;
  }
  return text;
}

DownloaderParams MergeDownloaderParams(const DownloaderParams& origin, const DownloaderParams& earlier) {
  return Merge(origin, earlier, true);
}

void ReplaceMkey2(DownloaderParams& params, const std::wstring& installationId) {
  std::wstring& query = params[L"params"];
  std::wstring kept;
  bool first = true;
  for (std::size_t start = 0;;) {
    const std::size_t end = query.find(L'&', start);
    const std::wstring pair =
        query.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (pair.substr(0, pair.find(L'=')) != L"mkey2") {
      if (!first) kept += L'&';
      kept += pair;
      first = false;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (!installationId.empty()) {
    if (!kept.empty() && kept.back() != L'&') kept += L'&';
    kept += L"mkey2=" + installationId;
  }
  query = kept;
}

}  // namespace TrelisInstaller

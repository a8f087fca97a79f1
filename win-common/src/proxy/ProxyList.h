// The proxies that apply to one URL, in the order their sources name them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace WinCommon {

struct ProxyEntry {
  std::wstring host;
  std::int32_t port = -1;  // -1: no port given, or not a number

  bool operator==(const ProxyEntry&) const = default;
};

// Entries are only appended; duplicates stay.
using ProxyList = std::vector<ProxyEntry>;

}  // namespace WinCommon

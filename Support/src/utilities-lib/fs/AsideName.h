// Names for entries set aside before a deletion that goes by path later on.
#pragma once

#include <string>

namespace FSUtilBase {

// "<name>.<16 hexadecimal digits>.delete", with random digits: a name nobody
// can predict, so no one can have planted a link at it beforehand.
std::wstring AsideName(const std::wstring& name);

}  // namespace FSUtilBase

/*
 * Joins two 32-bit draws into one 64-bit number, whose zero-padded hexadecimal form always fills
 * the 16 digits of the name.
 */
#include "fs/AsideName.h"

#include <array>
#include <cstdio>
#include <random>

namespace FSUtilBase {

std::wstring AsideName(const std::wstring& name) {
  std::random_device random;
  const unsigned long long digits = (static_cast<unsigned long long>(random()) << 32) | random();
  std::array<wchar_t, 17> hex{};
  std::swprintf(hex.data(), hex.size(), L"%016llx", digits);
  return name + L"." + hex.data() + L".delete";
}

}  // namespace FSUtilBase

// The product's modules as a bit set: one module is one bit, a set of modules
// is their bitwise or (0 to 7); 0 stands for no module.
#pragma once

#include <cstdint>

namespace tavr {

enum ModulesConfiguration : std::uint32_t {
  None = 0,
  Main = 1,
  Edit = 2,
  OCR = 4,
};

inline constexpr ModulesConfiguration operator|(ModulesConfiguration a, ModulesConfiguration b) {
  return static_cast<ModulesConfiguration>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
inline constexpr ModulesConfiguration operator&(ModulesConfiguration a, ModulesConfiguration b) {
  return static_cast<ModulesConfiguration>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
inline constexpr ModulesConfiguration& operator|=(ModulesConfiguration& a, ModulesConfiguration b) {
  return a = a | b;
}
inline constexpr ModulesConfiguration& operator&=(ModulesConfiguration& a, ModulesConfiguration b) {
  return a = a & b;
}

}  // namespace tavr

// Free and total space of drives as short numbers.
#include <winsim/files.h>

#include "fs/FSUtilBase.h"

namespace FSUtilBase {
namespace {

std::uint64_t Round(std::uint64_t bytes, unsigned stepsAboveBytes) {
  double value = static_cast<double>(bytes);
  for (unsigned i = 0; i < stepsAboveBytes; ++i) value /= 1024.0;
  return static_cast<std::uint64_t>(value + 0.5);
}

std::wstring SizeText(std::uint64_t bytes, SizeUnit& unit) {
  return std::to_wstring(ConvertSizeToUnit(unit, bytes));
}

}  // namespace

std::uint64_t ConvertSizeToUnit(SizeUnit& unit, std::uint64_t bytes) {
  if (unit == Auto) {
    if (bytes == 0) return 0;
    // The largest unit of which there is at least one whole, so that a size is
    // never shown above what it is by more than the rounding of that unit.
    unsigned steps = 4;
    while (steps > 0 && bytes < (std::uint64_t{1} << (10 * steps))) --steps;
    // Just below a unit's boundary the rounding reaches 1024: that is one of the next unit.
    std::uint64_t value = Round(bytes, steps);
    if (value == 1024 && steps < 4) value = Round(bytes, ++steps);
    unit = static_cast<SizeUnit>(Bytes + steps);
    return value;
  }
  if (unit == Bytes) return bytes;
  if (unit >= KiloBytes && unit <= TeraBytes) return Round(bytes, unit - Bytes);
  return 0;
}

std::wstring GetDiskFreeSpaceText(const std::wstring& folder, SizeUnit& unit) {
  ULARGE_INTEGER total{}, free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, &free) || free.QuadPart == 0) return {};
  return SizeText(free.QuadPart, unit);
}

std::wstring GetDiskTotalSpaceText(const std::wstring& folder, SizeUnit& unit) {
  ULARGE_INTEGER total{}, free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, &free)) return {};
  return SizeText(total.QuadPart, unit);
}

}  // namespace FSUtilBase

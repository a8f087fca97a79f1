/*
 * Sizes the simulated drive C: so that a chosen number of bytes is left free on it.
 */
#include "winsim/testing/drives.h"

#include <stdexcept>
#include <string>

#include <winsim/files.h>
#include <winsim/machine.h>

namespace winsim::testing {
namespace {

void SetCapacityOfC(std::uint64_t capacity) {
  Machine::Current().SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed","capacity":)" +
                                               std::to_string(capacity) + "}]");
}

}  // namespace

void LeaveFreeOnDriveC(std::uint64_t bytes) {
  // With room to spare, the free space tells what the drive holds.
  constexpr std::uint64_t kLarge = 1ull << 40;
  SetCapacityOfC(kLarge);
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(L"C:\\", nullptr, nullptr, &free))
    throw std::runtime_error("the free space of drive C: cannot be read");
  // Large minus free is what the drive holds. If 1021 of 1024 GiB are free, 3 GiB are in use, and
  // the capacity becomes 3 GiB plus the requested bytes.
  SetCapacityOfC(kLarge - free.QuadPart + bytes);
}

}  // namespace winsim::testing

// The instance data that the application reports for one of its keys: a
// wide-character XML archive whose root item "res" holds the instance's ids,
// start time, user and whether it is hibernated (kept running in the
// background after its window was closed).
#pragma once

#include <string>

#include <winsim/types.h>

namespace QuorvelApp {

// The record of this process.
std::wstring InstanceData(bool hibernated);

}  // namespace QuorvelApp

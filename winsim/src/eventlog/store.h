// The machine's event records in <root>/system/eventlog.db (SQLite).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/eventlog.h>

namespace winsim::eventlog::detail {

// Adds the record (its number and time are given here) and returns once it is
// on disk. Throws std::runtime_error when the store cannot be written.
void Append(Record& record);

std::vector<Record> Read(const std::optional<std::wstring>& log);

}  // namespace winsim::eventlog::detail

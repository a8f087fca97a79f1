// Whether the process runs with the administrators' full rights: what such a
// run reads, writes or starts must not be chosen by a standard user.
#pragma once

// True when the process's token is elevated; false when it is not or cannot be read.
bool IsProcessElevated();

// Records in the Windows event log, for what must outlive the run's own log
// files: a crash, or a removal that deletes the folder of its log.
#pragma once

#include <string>

#include <winsim/types.h>

namespace Log {

// The source of the installer's own records: the ends that its log cannot keep.
inline constexpr wchar_t kInstallerEventSource[] = L"Quorvel 20 Installer";

// Registers `source` on the local machine, reports one record of `type`
// (category 1, event id 0, `text` as its one string) and deregisters the
// source. A source that cannot be registered writes nothing.
void WriteEventLogRecord(const std::wstring& text, const std::wstring& source, WORD type);

}  // namespace Log

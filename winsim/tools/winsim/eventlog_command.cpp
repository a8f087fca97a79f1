// `winsim eventlog`: the machine's event records.
#include <iostream>
#include <optional>

#include <winsim/eventlog.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {
namespace {

constexpr const char* kEventlogUsage =
    "usage: winsim eventlog list [--log NAME] [--xml]   one line per record (number, log, source, type,\n"
    "                                                   category, event id, texts), or its event XML\n";

// The word for a record's type in the listing. Failed audits have no case of their own: they share
// the default with any value not named here.
const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "success";
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "audit-success";
    default:
      return "audit-failure";
  }
}

}  // namespace

// Reads all switches before it prints, so a wrong one yields only the usage and exit code 2 and no
// partial listing. When no record matches, nothing is printed and the code is still 0.
int EventlogCommand(const Args& args) {
  if (PrintedHelp(args, kEventlogUsage)) return 0;
  if (args.empty() || args[0] != "list") {
    std::cerr << kEventlogUsage;
    return 2;
  }
  // Stays unset without --log, which is different from an empty name; ReadRecords receives it as
  // it is.
  std::optional<std::wstring> log;
  bool xml = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The word after --log is taken as the name whatever it looks like, even "--xml". A --log at
    // the very end has no name and falls through to the usage. When it is given twice, the last
    // one counts.
    if (args[i] == "--log" && i + 1 < args.size()) {
      log = FromUtf8(args[++i]);
    } else if (args[i] == "--xml") {
      xml = true;
    } else {
      std::cerr << kEventlogUsage;
      return 2;
    }
  }
  for (const auto& record : eventlog::ReadRecords(log)) {
    if (xml) {
      std::cout << eventlog::ToXml(record) << "\n";
      continue;
    }
    // Six fixed columns come first and the texts last, because their number differs from record to
    // record. Tabs separate them, so a script can split a line even where a source's name holds
    // blanks.
    std::cout << record.number << "\t" << ToUtf8(record.log) << "\t" << ToUtf8(record.source) << "\t"
              << TypeName(record.type) << "\t" << record.category << "\t" << record.eventId;
    for (const auto& text : record.strings) std::cout << "\t" << ToUtf8(text);
    std::cout << "\n";
  }
  return 0;
}

}  // namespace winsim::tool

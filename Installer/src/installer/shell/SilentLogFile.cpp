#include "shell/SilentLogFile.h"

#include <stdexcept>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"

namespace TrelisInstaller {

void WriteSilentLogFile(const std::wstring& text) {
  const std::wstring path = CommandLine::Instance().GetParam(L"/log");
  if (path.empty()) {
    // "/log FILE", as other installers take it, leaves the file a separate argument.
    if (CommandLine::Instance().HasParam(L"/log")) {
      LOG_INST(Warning)
          << "\"/log\" names no file; the messages are written only to a file given as /log=FILE";
    }
    return;
  }
  try {
    FSUtilBase::WriteFileAtomic(path, winsim::ToUtf8(text));
  } catch (const std::runtime_error& e) {
    LOG_INST(Warning) << e.what();
  }
}

}  // namespace TrelisInstaller

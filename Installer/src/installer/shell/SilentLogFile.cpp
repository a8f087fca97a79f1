#include "shell/SilentLogFile.h"

#include <stdexcept>

#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"

namespace TrelisInstaller {

void WriteSilentLogFile(const std::wstring& text) {
  const std::wstring path = CommandLine::Instance().GetParam(L"/log");
  if (path.empty()) return;
  try {
    FSUtilBase::WriteFileAtomic(path, winsim::ToUtf8(text));
  } catch (const std::runtime_error& e) {
    LOG_INST(Warning) << e.what();
  }
}

}  // namespace TrelisInstaller

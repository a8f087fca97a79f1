#include "spawn/OpenAsUser.h"

#include <winsim/comdef.h>

#include "errors/ComError.h"
#include "fs/AtomicFileWriter.h"
#include "log/Log.h"
#include "spawn/SpawnAsUser.h"

void WriteAndOpenAsUser(const std::wstring& path, const std::string& text) {
  FSUtilBase::WriteFileAtomic(path, text);
  LOG_INST(Debug) << L"opening " << path;
  try {
    SpawnAsUser::Execute(path, L"");
  } catch (const _com_error& e) {
    LOG_INST(Warning) << WinCommon::GetComErrorTextUtf8(e);
  }
}

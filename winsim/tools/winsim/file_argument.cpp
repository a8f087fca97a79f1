/*
 * Turns a file named on the command line into a host path, through the current machine when the
 * text starts with a drive letter and unchanged otherwise.
 */
#include "file_argument.h"

#include <winsim/machine.h>
#include <winsim/text.h>

namespace winsim::tool {

std::filesystem::path FileArgument(const std::string& text) {
  // Only the first two characters decide, so "c:x.reg" goes to the machine too. A host file whose
  // name looks like that can be given as "./c:x.reg". The letters are compared as plain ASCII,
  // whatever the locale.
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (drive) return Machine::Current().HostPath(FromUtf8(text));
  return std::filesystem::path(text);
}

}  // namespace winsim::tool

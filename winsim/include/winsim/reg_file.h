// Registry files in the format of Windows' registry editor.
//
// Export writes "Windows Registry Editor Version 5.00" files: UTF-16LE with a
// byte-order mark, CRLF line ends, one "[KEY]" block per key followed by a
// blank line, values as "string", dword:, hex: and hex(N): with the editor's
// wrapping of long hex lines. Import reads that format (also as UTF-8) and
// "REGEDIT4" files, including "[-KEY]" and "name"=- deletions. An import is
// parsed completely before anything is written and then written in one
// transaction: a faulty file changes nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <winsim/registry.h>

namespace winsim::regfile {

// A fault of a registry file, with the number of its line (1-based).
class RegFileError : public std::runtime_error {
 public:
  RegFileError(int line, const std::string& fault);
  int Line() const { return line_; }

 private:
  int line_;
};

// A key path that starts with a root name ("HKLM\Software\X",
// "HKEY_CURRENT_USER\Software"); false when the root is unknown.
struct RootedPath {
  HKEY root = nullptr;
  std::wstring rootName;  // the full name, "HKEY_LOCAL_MACHINE"
  std::wstring subKey;    // below the root, as given ("" for the root itself)
};
bool ParseRootedPath(std::wstring_view text, RootedPath& out);

// Applies the file's bytes. `view` is KEY_WOW64_64KEY or KEY_WOW64_32KEY.
// Throws RegFileError for a faulty file and std::runtime_error when the
// registry refuses a change (nothing is written in either case).
void Import(std::string_view bytes, REGSAM view);

// The file's bytes for the key and everything below it. Throws
// std::runtime_error when the key cannot be read.
std::string Export(std::wstring_view keyPath, REGSAM view);

}  // namespace winsim::regfile

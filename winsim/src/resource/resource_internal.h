// Helpers shared by the files of the resource area.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/types.h>

namespace winsim::resource {

// A call made to fail through machine.json ("/failures/<call>": true for
// `code`, or a number for that error code).
std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code);

// The Windows code of the exception being handled: a ResourceError's own,
// ERROR_NOT_ENOUGH_MEMORY for a failed allocation, ERROR_BAD_EXE_FORMAT for
// anything else met while reading a file.
DWORD CodeOfCurrentException();

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where the resource section of an executable file lies, with the file open
// for reading it.
struct SectionInFile {
  FilePtr file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The resource section of an executable, its entries' declared sizes checked
// when it is opened (a ResourceError otherwise). An entry is inflated when it
// is first asked for and then kept at the same address as long as the section
// lives, as a module's resources stay mapped. Any thread may use it.
class Section {
 public:
  explicit Section(std::string bytes);
  // Read from its file: the central listing when it is opened, an entry when it is first asked for.
  explicit Section(SectionInFile section);
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  // The entries' keys, in the section's order.
  const std::vector<std::string>& Keys() const;
  // The bytes of entry `index`; throws ResourceError when they cannot be inflated.
  const std::string& Entry(std::size_t index) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The resource section of an executable file on the host, or of an executable
// file's bytes; null when it has none. Throws ResourceError
// (ERROR_BAD_EXE_FORMAT) for what is not an executable.
std::unique_ptr<Section> ReadFileSection(const std::filesystem::path& hostPath);
std::unique_ptr<Section> ReadImageSection(std::string_view image);

// Host path of a Windows path as the file functions see it (relative paths
// against the current folder); ERROR_PATH_NOT_FOUND set and empty for a path
// without a known drive.
std::optional<std::filesystem::path> HostPathOf(LPCWSTR windowsPath);

}  // namespace winsim::resource

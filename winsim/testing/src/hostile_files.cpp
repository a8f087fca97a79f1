/*
 * Puts files in place that are awkward to read or write: malformed or huge contents, things that
 * are no regular file, and links that lead out of the folder. The lists and name functions suit
 * parameterised GoogleTest cases, and the Make functions set up one case on the host's file
 * system. Where a case involves a file outside the folder, its path is available, so that a test
 * can look at it afterwards.
 */
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace winsim::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kDeepLevels = 100'000;
constexpr int kManyMembers = 100'000;
constexpr std::uint64_t kSparseBytes = 400'000'000;

// Alternates arrays and objects and closes none of them; four levels read [{"a":[{"a":. A parser
// that recurses per level needs as many stack frames before it can notice the missing ends.
std::string Deep() {
  std::string text;
  text.reserve(kDeepLevels * 6);
  for (int i = 0; i < kDeepLevels; ++i) text += i % 2 ? "{\"a\":" : "[";
  return text;
}

// Valid JSON with distinct names, {"m0":0,"m1":0} for two members, so the load lies in their
// number and not in an error.
std::string ManyMembers() {
  std::string text = "{";
  for (int i = 0; i < kManyMembers; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return text + "}";
}

// A JSON string of `limit + 1` bytes in all.
std::string OverLimit(std::uint64_t limit) {
  const std::size_t size = static_cast<std::size_t>(limit) + 1;
  // Two quotes need two bytes, so a limit of 0 gives the single digit 0, which is still JSON. A
  // limit of 10 gives 11 bytes: the quotes and nine x.
  if (size < 2) return std::string(size, '0');
  return "\"" + std::string(size - 2, 'x') + "\"";
}

void Sparse(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Extending by ftruncate writes no data. The file reports its full size and reads as zeros,
  // while taking hardly any disk space where the file system supports holes.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSparseBytes)) != 0)
    throw std::runtime_error("cannot make a sparse file at " + path.string());
  ::close(fd);
}

}  // namespace

std::vector<HostileFile> HostileFiles() {
  return {HostileFile::DeepNesting, HostileFile::OverLimit,   HostileFile::Sparse,
          HostileFile::ManyMembers, HostileFile::InvalidUtf8, HostileFile::Empty,
          HostileFile::Folder,      HostileFile::Fifo,        HostileFile::LinkToDevice,
          HostileFile::LinkOutside, HostileFile::HardLink,    HostileFile::SwappedFolder};
}

std::string ToString(HostileFile kind) {
  switch (kind) {
    case HostileFile::DeepNesting:
      return "DeepNesting";
    case HostileFile::OverLimit:
      return "OverLimit";
    case HostileFile::Sparse:
      return "Sparse";
    case HostileFile::ManyMembers:
      return "ManyMembers";
    case HostileFile::InvalidUtf8:
      return "InvalidUtf8";
    case HostileFile::Empty:
      return "Empty";
    case HostileFile::Folder:
      return "Folder";
    case HostileFile::Fifo:
      return "Fifo";
    case HostileFile::LinkToDevice:
      return "LinkToDevice";
    case HostileFile::LinkOutside:
      return "LinkOutside";
    case HostileFile::HardLink:
      return "HardLink";
    case HostileFile::SwappedFolder:
      return "SwappedFolder";
  }
  return "Unknown";
}

// GoogleTest builds test names from this, so the strings must be unique and free of spaces and
// punctuation.
std::string HostileFileName(const ::testing::TestParamInfo<HostileFile>& info) {
  return ToString(info.param);
}

// Both places lie beside the file's folder, not in it. For /m/a/data.json the links use
// /m/outside-data.json, and the swapped folder uses /m/outside-a/data.json. Other kinds have no
// outside file and give an empty path.
fs::path HostileOutsideFile(HostileFile kind, const fs::path& path) {
  switch (kind) {
    case HostileFile::LinkOutside:
    case HostileFile::HardLink:
      return path.parent_path().parent_path() / ("outside-" + path.filename().string());
    case HostileFile::SwappedFolder:
      return path.parent_path().parent_path() / ("outside-" + path.parent_path().filename().string()) /
             path.filename();
    default:
      return {};
  }
}

void MakeHostileFile(HostileFile kind, const fs::path& path, std::uint64_t limit, std::string_view valid) {
  fs::create_directories(path.parent_path());
  std::error_code ec;
  // Creating a FIFO or a link fails if the name is taken, so whatever an earlier case left is
  // removed first. Removing a link leaves its target alone.
  fs::remove_all(path, ec);
  switch (kind) {
    case HostileFile::DeepNesting:
      return hostfile::WriteAtomic(path, Deep());
    case HostileFile::OverLimit:
      return hostfile::WriteAtomic(path, OverLimit(limit));
    case HostileFile::Sparse:
      return Sparse(path);
    case HostileFile::ManyMembers:
      return hostfile::WriteAtomic(path, ManyMembers());
    case HostileFile::InvalidUtf8:
      // C3 opens a two-byte sequence that 28 does not continue, and FF and FE occur nowhere in
      // UTF-8. The JSON around them is well formed.
      return hostfile::WriteAtomic(path, "{\"a\": \"\xC3\x28\xFF\xFE\"}");
    case HostileFile::Empty:
      return hostfile::WriteAtomic(path, "");
    case HostileFile::Folder:
      fs::create_directories(path);
      return;
    case HostileFile::Fifo:
      // Opening a FIFO for reading normally blocks until a writer appears, so a careless reader
      // hangs here.
      if (::mkfifo(path.c_str(), 0666) != 0)
        throw std::runtime_error("cannot make a FIFO at " + path.string());
      return;
    case HostileFile::LinkToDevice:
      // This device never reports an end of file, so reading until the end does not finish.
      fs::create_symlink("/dev/zero", path);
      return;
    case HostileFile::LinkOutside: {
      const fs::path outside = HostileOutsideFile(kind, path);
      // The target holds the valid contents, so a reader that follows the link finds nothing wrong
      // with the data itself.
      hostfile::WriteAtomic(outside, valid);
      fs::create_symlink(outside, path);
      return;
    }
    case HostileFile::HardLink: {
      const fs::path outside = HostileOutsideFile(kind, path);
      hostfile::WriteAtomic(outside, valid);
      fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
      // Both names now share one inode. No link shows in the file type, just in the link count,
      // and writing in place through either name changes both.
      fs::create_hard_link(outside, path);
      return;
    }
    case HostileFile::SwappedFolder: {
      const fs::path outside = HostileOutsideFile(kind, path);
      fs::create_directories(outside.parent_path());
      hostfile::WriteAtomic(outside, valid);
      // Leaves an empty file in an ordinary folder. The swap is not made here: SwapFolderTrap
      // describes it, and its "outside-" name must stay in step with HostileOutsideFile.
      return hostfile::WriteAtomic(path, "");
    }
  }
}

// Gives a JSON array with one trap. For C:\App\data\x.json the folder is C:\App\data and the
// target C:\App\outside-data.
std::string SwapFolderTrap(const std::wstring& file) {
  const std::wstring folder = winpath::Parent(winpath::Normalize(file));
  const std::wstring target = winpath::Join(winpath::Parent(folder), L"outside-" + winpath::FileName(folder));
  return nlohmann::json::array({{{"folder", ToUtf8(folder)}, {"target", ToUtf8(target)}}}).dump();
}

std::vector<HostileWrite> HostileWrites() {
  return {HostileWrite::LinkedParent, HostileWrite::LinkAtTemporary};
}

std::string ToString(HostileWrite kind) {
  switch (kind) {
    case HostileWrite::LinkedParent:
      return "LinkedParent";
    case HostileWrite::LinkAtTemporary:
      return "LinkAtTemporary";
  }
  return "Unknown";
}

std::string HostileWriteName(const ::testing::TestParamInfo<HostileWrite>& info) {
  return ToString(info.param);
}

// Returns the file that a write following the link would reach. It holds the victim text
// beforehand, so a test can compare it afterwards.
fs::path MakeHostileWrite(HostileWrite kind, const fs::path& path, const std::string& temporary,
                          std::string_view victim) {
  const fs::path folder = path.parent_path();
  const fs::path elsewhere = folder.parent_path() / ("outside-" + folder.filename().string());
  fs::create_directories(elsewhere);
  switch (kind) {
    case HostileWrite::LinkedParent: {
      const fs::path target = elsewhere / path.filename();
      hostfile::WriteAtomic(target, std::string(victim));
      std::error_code ec;
      // The folder and its contents go, because the link has to take over its name. From then on,
      // the original path resolves to the target written above.
      fs::remove_all(folder, ec);
      fs::create_directory_symlink(elsewhere, folder);
      return target;
    }
    case HostileWrite::LinkAtTemporary: {
      const fs::path target = elsewhere / temporary;
      hostfile::WriteAtomic(target, std::string(victim));
      fs::create_directories(folder);
      // Here the folder stays real and just the temporary name is a link, so the caller must pass
      // the exact name the writer will use.
      fs::create_symlink(target, folder / temporary);
      return target;
    }
  }
  throw std::invalid_argument("no such hostile write");
}

}  // namespace winsim::testing

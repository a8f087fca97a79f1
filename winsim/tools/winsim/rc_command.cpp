// `winsim rc`: the resources of an executable file on the host.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <winsim/host_file.h>
#include <winsim/resource.h>
#include <winsim/text.h>

#include "commands.h"
#include "file_argument.h"

namespace fs = std::filesystem;

namespace winsim::tool {
namespace {

constexpr const char* kRcUsage =
    "usage: winsim rc add EXE DIR                     add DIR's TYPE/NAME/LANG files as resources\n"
    "       winsim rc version EXE A.B.C.D [--file-version A.B.C.D] [NAME=VALUE...]\n"
    "                                                 set the version record (product and file version,\n"
    "                                                 strings of the 040904b0 table)\n"
    "       winsim rc list EXE                        one line per resource, then the version\n"
    "       winsim rc extract EXE TYPE/NAME/LANG OUT [TYPE/NAME/LANG OUT...]\n"
    "                                                 write each resource to its OUT (- for standard "
    "output)\n";

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are, with no newline translation. An empty file gives an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Changes gather in the loaded image and are saved once at the end, so a misnamed or unreadable
// file throws before the executable is touched.
int Add(const fs::path& exe, const fs::path& dir) {
  if (!fs::is_directory(dir)) throw std::runtime_error(dir.string() + " is not a folder");
  resource::Image image = resource::Image::Load(exe);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes the order of Set calls the same on each
  // run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    // The path below dir, written with forward slashes, is itself the resource name: DIR/A/B/1033
    // becomes "A/B/1033".
    const std::string relative = fs::relative(file, dir).generic_string();
    const auto key = resource::NormalizeKey(relative);
    if (!key) throw std::runtime_error(relative + " is not named TYPE/NAME/LANG");
    image.Set(*key, ReadFile(file));
  }
  image.Save(exe);
  return 0;
}

std::string VersionText(const WORD (&v)[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// args holds what follows EXE, and RcCommand makes sure that args[0], the product version, is
// there.
int Version(const fs::path& exe, const Args& args) {
  resource::VersionRecord record;
  if (!resource::ParseVersion(args[0], record.productVersion))
    throw std::runtime_error("\"" + args[0] + "\" is not a version of four numbers");
  // The file version starts as a copy of the product version and differs only if --file-version
  // follows.
  std::memcpy(record.fileVersion, record.productVersion, sizeof record.fileVersion);
  std::vector<std::pair<std::string, std::string>> strings;
  for (size_t i = 1; i < args.size(); ++i) {
    // As the last argument, --file-version has no value to take, so it falls through to the
    // NAME=VALUE test and is refused there.
    if (args[i] == "--file-version" && i + 1 < args.size()) {
      if (!resource::ParseVersion(args[++i], record.fileVersion))
        throw std::runtime_error("\"" + args[i] + "\" is not a version of four numbers");
      continue;
    }
    // The split is at the first '=', so "A=B=C" sets A to "B=C" and "A=" sets it to an empty text;
    // "=B" is refused.
    const size_t equals = args[i].find('=');
    if (equals == std::string::npos || equals == 0)
      throw std::runtime_error("\"" + args[i] + "\" is not NAME=VALUE");
    strings.emplace_back(args[i].substr(0, equals), args[i].substr(equals + 1));
  }
  auto set = [&record](const std::string& name, const std::string& value) {
    // Replaces a string of exactly this name or else appends it, so the last of several equal
    // names wins.
    for (auto& [n, v] : record.strings)
      if (n == FromUtf8(name)) {
        v = FromUtf8(value);
        return;
      }
    record.strings.emplace_back(FromUtf8(name), FromUtf8(value));
  };
  set("FileVersion", VersionText(record.fileVersion));
  set("ProductVersion", VersionText(record.productVersion));
  // These come after the two defaults, so FileVersion=beta replaces the text while the numbers in
  // record.fileVersion stay.
  for (const auto& [name, value] : strings) set(name, value);

  // The executable is loaded only once the arguments have proved valid.
  resource::Image image = resource::Image::Load(exe);
  // List reads the version back under this same key, language 0, so the two must change together.
  image.Set(resource::Key(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), 0),
            resource::MakeVersionInfo(record));
  image.Save(exe);
  return 0;
}

void PrintVersion(const std::string& info) {
  auto block = resource::VersionBlock(info);
  LPVOID value = nullptr;
  UINT length = 0;
  // The root block "\\" holds the fixed part. Its length is checked before the cast below reads
  // it, and value points into block, which must therefore outlive fixed.
  if (!block || !VerQueryValueW(block->data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::cout << "version record damaged\n";
    return;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Each pair of numbers shares one DWORD, high word first: 0x00010002 and 0x00030004 print as
  // 1.2.3.4.
  std::cout << "product version " << HIWORD(fixed->dwProductVersionMS) << "."
            << LOWORD(fixed->dwProductVersionMS) << "." << HIWORD(fixed->dwProductVersionLS) << "."
            << LOWORD(fixed->dwProductVersionLS) << "\n";
  std::cout << "file version " << HIWORD(fixed->dwFileVersionMS) << "." << LOWORD(fixed->dwFileVersionMS)
            << "." << HIWORD(fixed->dwFileVersionLS) << "." << LOWORD(fixed->dwFileVersionLS) << "\n";
}

int List(const fs::path& exe) {
  for (const auto& [key, size] : resource::ListResources(exe)) std::cout << key << " " << size << "\n";
  const auto version =
      resource::ReadResource(exe, resource::Key(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), 0));
  // A file without a version record is still a success, with status 0.
  if (version)
    PrintVersion(*version);
  else
    std::cout << "no version record\n";
  return 0;
}

// Writes each pair's resource to its OUT; every name is found before anything is written, so a missing one
// leaves no file behind.
int Extract(const fs::path& exe, const Args& pairs) {
  std::vector<std::pair<std::string, std::string>> found;
  // Steps through name and OUT together; RcCommand's test for an even argument count means no name
  // is left without its OUT.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const auto key = resource::NormalizeKey(pairs[i]);
    if (!key) throw std::runtime_error("\"" + pairs[i] + "\" is not TYPE/NAME/LANG");
    auto bytes = resource::ReadResource(exe, *key);
    if (!bytes) {
      std::cerr << "winsim rc: " << exe.string() << " has no resource " << *key << "\n";
      return 1;
    }
    found.emplace_back(std::move(*bytes), pairs[i + 1]);
  }
  for (const auto& [bytes, out] : found) {
    // Bytes go to standard output with no separator, so several "-" outputs run together in
    // argument order.
    if (out == "-")
      std::cout << bytes;
    else
      hostfile::WriteAtomic(FileArgument(out), bytes);
  }
  return 0;
}

}  // namespace

int RcCommand(const Args& args) {
  if (PrintedHelp(args, kRcUsage)) return 0;
  // A command with the wrong number of arguments matches no form and falls through to the usage
  // text and status 2. Only ResourceError is turned into status 1 here; the plain runtime_error
  // that the helpers throw goes on to the caller.
  try {
    if (args.size() == 3 && args[0] == "add") return Add(FileArgument(args[1]), FileArgument(args[2]));
    if (args.size() >= 3 && args[0] == "version")
      return Version(FileArgument(args[1]), Args(args.begin() + 2, args.end()));
    if (args.size() == 2 && args[0] == "list") return List(FileArgument(args[1]));
    if (args.size() >= 4 && args.size() % 2 == 0 && args[0] == "extract")
      return Extract(FileArgument(args[1]), Args(args.begin() + 2, args.end()));
  } catch (const resource::ResourceError& e) {
    std::cerr << "winsim rc: " << e.what() << "\n";
    return 1;
  }
  std::cerr << kRcUsage;
  return 2;
}

}  // namespace winsim::tool

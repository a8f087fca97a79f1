// winsim-minidump PID: reads a dump request on its input, writes the
// process's minidump to its output and exits 0; anything else exits 1.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "minidump_writer.h"

namespace {

bool ReadAll(void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::read(STDIN_FILENO, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  winsim::crash::DumpRequest request;
  if (argc != 2 || !ReadAll(&request, sizeof request) || request.magic != winsim::crash::kDumpRequestMagic ||
      std::to_string(request.processId) != argv[1]) {
    std::cerr << "usage: winsim-minidump PID (with the dump request on the input)\n";
    return 1;
  }
  try {
    return WriteAll(winsim::crash::WriteMinidump(request)) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "winsim-minidump: " << e.what() << "\n";
    return 1;
  }
}

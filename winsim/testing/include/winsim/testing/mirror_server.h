// `winsim ui serve --port 0` on the current machine, for tests that show the
// machine's windows in a browser: started with the object, ended by its
// process id with it. The constructor throws when the server prints no address.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace winsim::testing {

class MirrorServer {
 public:
  explicit MirrorServer(const std::filesystem::path& winsimTool);
  ~MirrorServer();
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/"
  const std::string& url() const { return url_; }
  // "/TOKEN/"
  const std::string& path() const { return path_; }

  // One HTTP exchange (the request's text after its first line's target);
  // the status (0 for a reply that is no HTTP) and the body. Throws
  // std::runtime_error when the mirror takes no connection or has not
  // answered within three times the machine's automation time-out and 5 s.
  std::pair<int, std::string> Fetch(const std::string& method, const std::string& target,
                                    const std::string& body = {}) const;

 private:
  void Stop();

  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::string url_, path_;
  int port_ = 0;
};

}  // namespace winsim::testing

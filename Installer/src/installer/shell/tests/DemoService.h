// quorvel-demo-service for a test's machine: the product's services (the
// module downloads, the update service, analytics) on the loopback.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace installer_test {

// Started for the machine in `machine`, which it makes trust its root and the
// build's and reach the product's services; ended with the object. `options`
// go to it as they are ("--fail", "edit=404").
class DemoService {
 public:
  explicit DemoService(const std::filesystem::path& machine, std::vector<std::string> options = {});
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  bool ready_ = false;
  std::thread drain_;
};

// The folder of the signed packages the service sends unless told otherwise.
std::filesystem::path SignedPackagesDir();

}  // namespace installer_test

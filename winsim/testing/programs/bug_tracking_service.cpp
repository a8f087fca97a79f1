// bug-tracking-service --port N [--namespace URI] [--cert PEM --key PEM]:
// the test kit's bug-tracking service as a program. It prints each request
// as a JSON line and runs until it is ended.
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <winsim/testing/bug_tracking_service.h>

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string ns = "http://bugs.quorvel.invalid/";
  std::string certificate, key;
  // Options are read in pairs, so a last option without a value is never looked at here. With argc
  // 4, i = 1 takes one pair and i = 3 ends the loop; the even argc then leads to the usage text
  // below.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port")
      port = std::stoul(argv[i + 1]);
    else if (option == "--namespace")
      ns = argv[i + 1];
    else if (option == "--cert")
      certificate = argv[i + 1];
    else if (option == "--key")
      key = argv[i + 1];
  }
  if (port == 0 || port > 65535 || argc % 2 == 0 || certificate.empty() != key.empty()) {
    std::cerr << "usage: bug-tracking-service --port N [--namespace URI] [--cert PEM --key PEM]\n";
    return 2;
  }
  // Both signals are blocked before the service is made, because threads created later inherit the
  // mask. The signal then stays pending for sigwait at the end of main instead of ending the
  // process at once.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const auto service = certificate.empty() ? std::make_unique<winsim::testing::BugTrackingService>(
                                                 ns, static_cast<unsigned short>(port))
                                           : std::make_unique<winsim::testing::BugTrackingService>(
                                                 ns, certificate, key, static_cast<unsigned short>(port));
  std::mutex output;
  service->OnRequest([&output](const std::string& line) {
    // The lock keeps a line whole when requests overlap, and endl flushes it, so a reader of a
    // pipe sees each request straight away.
    std::lock_guard lock(output);
    std::cout << line << std::endl;
  });
  std::cerr << "bug-tracking-service listening on port " << service->Port() << "\n";
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

// A program that installs the crash handlers before main as the installer
// does, opens a log in C:\logs and then fails as its argument asks.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <winsim/testing/pure_call.h>

#include "log/Log.h"

int main(int argc, char** argv) {
  Log::GetLogger() = std::make_shared<Log::Logger>(L"C:\\logs", Log::Level::Debug, 20u << 20, 50);
  const std::string failure = argc > 1 ? argv[1] : "";
  if (failure == "access-violation") {
    // Not null, so that the sanitizers let the fault happen.
    volatile int* page = reinterpret_cast<volatile int*>(16);
    *page = 1;
  } else if (failure == "pure-call") {
    winsim::testing::PureCall call;
  } else if (failure == "allocation") {
    // What operator new does when memory runs out.
    std::get_new_handler()();
  } else if (failure == "uncaught") {
    throw std::runtime_error("uncaught");
  } else if (failure == "abort") {
    std::abort();
  } else if (failure == "interrupt") {
    std::raise(SIGINT);
  } else if (failure == "illegal") {
    std::raise(SIGILL);
  }
  LOG_INST(Info) << "no failure";
  Log::GetLogger().reset();
  return 0;
}

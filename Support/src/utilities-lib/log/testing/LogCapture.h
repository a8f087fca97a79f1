// A log of the test's own, whose lines the test reads back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <winsim/host_file.h>
#include <winsim/machine.h>

#include "log/Log.h"

class LogCapture {
 public:
  // The folder the test's log is written to.
  static constexpr const wchar_t* kFolder = L"C:\\logs";

  explicit LogCapture(Log::Level::Enum level = Log::Level::Debug) {
    std::error_code ec;
    std::filesystem::remove_all(winsim::Machine::Current().HostPath(kFolder), ec);
    Log::GetLogger() = std::make_shared<Log::Logger>(kFolder, level, 20u << 20, 50);
  }
  ~LogCapture() { Log::GetLogger().reset(); }
  // Everything logged so far.
  std::string Text() const {
    std::string text;
    const auto folder = winsim::Machine::Current().HostPath(kFolder);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      text += winsim::hostfile::Read(entry.path()).value_or("");
    return text;
  }
  size_t Count(const std::string& needle) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
};

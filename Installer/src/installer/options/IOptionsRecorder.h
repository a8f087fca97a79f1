// Where the options report goes. Analytics sit above the options and hand
// their recorder down at start-up; a program that hands none down reports
// nothing.
#pragma once

#include <memory>
#include <string>

namespace TrelisInstaller::Options {

class IOptionsRecorder {
 public:
  virtual ~IOptionsRecorder() = default;
  // Drops the items of an earlier report.
  virtual void ResetOptions() = 0;
  // kind: 0 an option flag, 1 a selected option's name, 2 a module's Windows Installer property.
  virtual void AddOptionItemInfo(int kind, const std::string& name, const std::string& value) = 0;
};

// The recorder of the process's options reports; empty stops them.
void SetOptionsRecorder(std::shared_ptr<IOptionsRecorder> recorder);

}  // namespace TrelisInstaller::Options

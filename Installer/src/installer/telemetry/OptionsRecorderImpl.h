// The options report's recorder: the items go to the process's analytics
// facade, in the optionsInfo event of the run's document. Handed down to the
// options at start-up (Options::SetOptionsRecorder).
#pragma once

#include <string>

#include "options/IOptionsRecorder.h"

namespace TrelisInstaller {

class OptionsRecorderImpl : public Options::IOptionsRecorder {
 public:
  void ResetOptions() override;
  void AddOptionItemInfo(int kind, const std::string& name, const std::string& value) override;
};

}  // namespace TrelisInstaller

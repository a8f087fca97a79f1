#include "telemetry/OptionsRecorderImpl.h"

#include "telemetry/StatImpl.h"

namespace TrelisInstaller {

void OptionsRecorderImpl::ResetOptions() {
  StatImpl& analytics = StatImpl::Instance();
  if (StatImpl::Initialized()) analytics.ResetOptions();
}

void OptionsRecorderImpl::AddOptionItemInfo(int kind, const std::string& name, const std::string& value) {
  StatImpl::Instance().AddOptionItemInfo(kind, name, value);
}

}  // namespace TrelisInstaller

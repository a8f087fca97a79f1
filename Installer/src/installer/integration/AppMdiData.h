// The record of one running instance that the product's application answers
// to `GetAppInstanceData`: an XML archive of this structure named "res". The
// application writes it and the installer reads it, so both use this one
// definition. Identifiers the application did not send stay -1.
#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/nvp.hpp>

namespace TrelisInstaller {

struct AppMdiData {
  std::int32_t appId = -1;
  std::int32_t sessionId = -1;
  std::int32_t processId = 0;
  std::int32_t threadId = 0;
  std::int32_t activeWindow = 0;
  boost::posix_time::ptime startTime;
  std::wstring userName;
  std::int32_t hibernated = 0;

  template <class Archive>
  void serialize(Archive& archive, unsigned) {
    archive& boost::serialization::make_nvp("AppID", appId);
    archive& boost::serialization::make_nvp("SessionID", sessionId);
    archive& boost::serialization::make_nvp("ProcessID", processId);
    archive& boost::serialization::make_nvp("ThreadID", threadId);
    archive& boost::serialization::make_nvp("ActiveWindow", activeWindow);
    archive& boost::serialization::make_nvp("StartTime", startTime);
    archive& boost::serialization::make_nvp("UserName", userName);
    archive& boost::serialization::make_nvp("Hibernated", hibernated);
  }
};

}  // namespace TrelisInstaller

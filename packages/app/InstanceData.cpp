#include "InstanceData.h"

#include <cstdint>
#include <sstream>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/user.h>

namespace QuorvelApp {
namespace {

struct AppMdiData {
  std::int32_t appId = 1;
  std::int32_t sessionId = 0;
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

}  // namespace

std::wstring InstanceData(bool hibernated) {
  const winsim::process::ProcessInfo self = winsim::process::CurrentProcess();
  AppMdiData data;
  data.sessionId = static_cast<std::int32_t>(self.sessionId);
  data.processId = static_cast<std::int32_t>(self.pid);
  data.threadId = static_cast<std::int32_t>(GetCurrentThreadId());
  data.startTime = boost::posix_time::second_clock::universal_time();
  data.userName = winsim::Machine::Current().UserName();
  data.hibernated = hibernated ? 1 : 0;
  std::wostringstream stream;
  {
    boost::archive::xml_woarchive archive(stream);
    archive << boost::serialization::make_nvp("res", data);
  }
  return stream.str();
}

}  // namespace QuorvelApp

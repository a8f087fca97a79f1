/*
 * Fills a record with this process's ids, user and hibernation state and serializes it to
 * wide-character XML in memory.
 */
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

#include "integration/AppMdiData.h"

namespace QuorvelApp {

std::wstring InstanceData(bool hibernated) {
  const winsim::process::ProcessInfo self = winsim::process::CurrentProcess();
  TrelisInstaller::AppMdiData data;
  data.appId = 1;
  data.sessionId = static_cast<std::int32_t>(self.sessionId);
  data.processId = static_cast<std::int32_t>(self.pid);
  data.threadId = static_cast<std::int32_t>(GetCurrentThreadId());
  // UTC in whole seconds, taken at the time of the call, so two calls can report different values.
  data.startTime = boost::posix_time::second_clock::universal_time();
  data.userName = winsim::Machine::Current().UserName();
  data.hibernated = hibernated ? 1 : 0;
  std::wostringstream stream;
  {
    // The archive writes its closing tags in its destructor, so it must go out of scope before the
    // stream's text is read.
    boost::archive::xml_woarchive archive(stream);
    archive << boost::serialization::make_nvp("res", data);
  }
  return stream.str();
}

}  // namespace QuorvelApp

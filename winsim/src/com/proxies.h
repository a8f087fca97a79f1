// The client's side of a local server: a socket to the server and the
// objects that forward IClassFactory and IDispatch over it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <winsim/com.h>

namespace winsim::com {

// One socket to a server; one request at a time.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The reply to a request; nothing once the server is gone.
  std::optional<std::string> Call(const std::string& request);

 private:
  std::mutex mutex_;
  int fd_;
  bool broken_ = false;
};

// The class object of `clsid` served over `channel`.
IClassFactory* MakeRemoteFactory(std::shared_ptr<Channel> channel, REFCLSID clsid);

// S_OK when `object` is not a proxy or its server still answers.
HRESULT PingRemote(IUnknown* object);

}  // namespace winsim::com

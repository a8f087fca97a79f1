// The product's host names led to the demo service on a simulated machine: machine.json
// "/network/endpoints" maps "HOST:443" to the service's "127.0.0.1:PORT" while the object lives. When it
// goes, each name that still leads to the service is taken out again, so that a later run on the machine
// meets no address where nothing listens any more.
#pragma once

#include <string>
#include <vector>

#include <winsim/machine.h>

namespace demo {

class PublishedEndpoints {
 public:
  PublishedEndpoints(winsim::Machine& machine, const std::vector<std::string>& hosts, unsigned short port);
  ~PublishedEndpoints();
  PublishedEndpoints(const PublishedEndpoints&) = delete;
  PublishedEndpoints& operator=(const PublishedEndpoints&) = delete;

 private:
  winsim::Machine& machine_;
  std::vector<std::string> names_;  // "HOST:443"
  std::string address_;             // "127.0.0.1:PORT"
};

}  // namespace demo

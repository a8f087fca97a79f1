// A call of a pure virtual function, for tests of what a process does then:
// constructing a `PureCall` calls its base's pure function from the base's
// constructor, through a member the compiler does not see through.
#pragma once

namespace winsim::testing {

struct PureCallingBase {
  PureCallingBase() { Call(); }
  virtual ~PureCallingBase() = default;
  void Call() { Pure(); }
  virtual void Pure() = 0;
};

struct PureCall : PureCallingBase {
  void Pure() override {}
};

}  // namespace winsim::testing

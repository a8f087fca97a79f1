/*
 * Checks how a failed removal is turned into a report. Each case throws an exception, catches it
 * as an exception_ptr and passes it to DescribeUninstallFailure, whose fields are compared with
 * the case's row. A second test covers the text that MsiCodeDescription builds from a format and a
 * code.
 */
#include "maintenance/UninstallFailure.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include "msi/MsiErrors.h"

namespace TrelisInstaller {
namespace {

// Returns null if the callable throws nothing. The catch-all also takes values outside
// std::exception, such as the int 7 of the last case.
std::exception_ptr Thrown(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(UninstallFailureTest, EachKindOfFailureHasItsReport) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    bool error;
    std::wstring description;  // a prefix
    int code;
    bool popup;
  };
  // Codes 1602, 3010 and 3011 are reported as warnings. A user exit shares 420 with an
  // interruption, the others give 1620, and only 1612 brings a popup text.
  const Case cases[] = {
      {"interrupted", [] { throw boost::thread_interrupted(); }, true,
       L"The uninstall process was interrupted.", 420, false},
      {"user exit", [] { throw MSIInstaller::MsiExecError(1602); }, false, L"MSI Warning 1602: ", 420, false},
      {"restart needed", [] { throw MSIInstaller::MsiExecError(3010); }, false, L"MSI Warning 3010: ", 1620,
       false},
      {"restart started", [] { throw MSIInstaller::MsiExecError(3011); }, false, L"MSI Warning 3011: ", 1620,
       false},
      {"package gone", [] { throw MSIInstaller::MsiExecError(1612); }, true, L"MSI Error 1612: ", 1620, true},
      {"other", [] { throw std::runtime_error("disk on fire"); }, true, L"disk on fire", 1620, false},
      {"unknown", [] { throw 7; }, true, L"The uninstall process failed.", 1620, false},
  };
  for (const Case& c : cases) {
    const UninstallFailure report = DescribeUninstallFailure(Thrown(c.thrower));
    EXPECT_EQ(report.error, c.error) << c.name;
    EXPECT_EQ(report.description.rfind(c.description, 0), 0u) << c.name;
    EXPECT_GT(report.description.size(), c.description.size() - 1) << c.name;
    EXPECT_EQ(report.code, c.code) << c.name;
    EXPECT_EQ(!report.popupText.empty(), c.popup) << c.name;
  }
}

TEST(UninstallFailureTest, AnMsiCodeIsFollowedByItsEnglishTextOrItsNumber) {
  EXPECT_NE(MsiCodeDescription(L"MSI Error %d: ", 1612), L"MSI Error 1612: 1612");
  EXPECT_EQ(MsiCodeDescription(L"MSI Error %d: ", 1612).rfind(L"MSI Error 1612: ", 0), 0u);
  // No message exists for 987654, so the number itself follows the prefix.
  EXPECT_EQ(MsiCodeDescription(L"MSI Warning %d: ", 987654), L"MSI Warning 987654: 987654");
}

}  // namespace
}  // namespace TrelisInstaller

/*
 * Checks what the throwing macros attach to an exception: the message, the Windows error code and
 * the place of the throw, read back through Boost's error info. A Windows failure is a
 * WinException, which handlers for Exception also catch; a plain error is not a WinException and
 * carries no code.
 */
#include <gtest/gtest.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include <winsim/errors.h>
#include <winsim/testing/machine_test.h>

#include <exception>

#include "errors/ErrorText.h"
#include "errors/Exception.h"

namespace {

using ExceptionTest = winsim::testing::MachineTest;

TEST_F(ExceptionTest, WinErrorCarriesTextCodeAndLocation) {
  // Saving the exception and rethrowing it shows that its derived type and attached data survive a
  // catch as the base class.
  std::exception_ptr saved;
  try {
    WINCOMMON_THROW_WIN_ERROR(ERROR_FILE_NOT_FOUND);
  } catch (const WinCommon::Exception&) {
    saved = std::current_exception();
  }
  ASSERT_TRUE(saved);
  try {
    std::rethrow_exception(saved);
  } catch (const WinCommon::WinException& e) {
    EXPECT_EQ(WinCommon::GetExceptionMessage(e), "The system cannot find the file specified.\r\n");
    ASSERT_NE(boost::get_error_info<WinCommon::win_error>(e), nullptr);
    EXPECT_EQ(*boost::get_error_info<WinCommon::win_error>(e), 2u);
    ASSERT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    // TestBody is the method GoogleTest generates for a TEST_F, so the recorded function is the
    // one that holds the throw.
    EXPECT_NE(std::string(*boost::get_error_info<boost::throw_function>(e)).find("TestBody"),
              std::string::npos);
    EXPECT_NE(std::string(*boost::get_error_info<boost::throw_file>(e)).find("ExceptionTest.cpp"),
              std::string::npos);
    const std::string diagnostic = boost::diagnostic_information(e);
    // The search starts inside Boost's rendering of the tag type, so the text in front of it does
    // not matter.
    EXPECT_NE(diagnostic.find("error_message_*] = The system cannot find the file specified."),
              std::string::npos)
        << diagnostic;
    EXPECT_NE(diagnostic.find("win_error_*] = 2\n"), std::string::npos) << diagnostic;
  }
}

TEST_F(ExceptionTest, PlainErrorHasMessageButNoCode) {
  try {
    WINCOMMON_THROW_ERROR("PathHelpers::GetModuleFileName failed");
  } catch (const WinCommon::WinException&) {
    // This handler must stand before the one for Exception, which would also take a WinException
    // and hide the mistake.
    FAIL() << "a plain error is not a Windows failure";
  } catch (const WinCommon::Exception& e) {
    EXPECT_EQ(WinCommon::GetExceptionMessage(e), "PathHelpers::GetModuleFileName failed");
    EXPECT_EQ(boost::get_error_info<WinCommon::win_error>(e), nullptr);
  }
  EXPECT_EQ(WinCommon::GetExceptionMessage(WinCommon::Exception()), "");
}

TEST_F(ExceptionTest, UnknownCodeGivesDecimalText) {
  try {
    // The code lies above the signed 32-bit range, so a signed conversion on the way would show up
    // as a negative number.
    WINCOMMON_THROW_WIN_ERROR(4000000000u);
  } catch (const WinCommon::Exception& e) {
    EXPECT_EQ(WinCommon::GetExceptionMessage(e), "4000000000");
  }
}

}  // namespace

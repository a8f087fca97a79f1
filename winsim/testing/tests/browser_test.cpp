#include <gtest/gtest.h>

#include <stdexcept>

#include <winsim/testing/browser.h>

namespace {

// A wait is given the time it was asked for, though the page sends nothing
// meanwhile: the browser's reply to it comes only when the page's look ends.
TEST(BrowserTest, AWaitOnAQuietPageOutlastsTheTimeOfOneReply) {
  winsim::testing::Browser browser;
  browser.Open("about:blank");
  browser.Evaluate("window.begun = performance.now()");
  try {
    EXPECT_TRUE(
        browser.WaitFor("performance.now() - window.begun > 31000", winsim::testing::Browser::kPatience));
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
  }
}

}  // namespace

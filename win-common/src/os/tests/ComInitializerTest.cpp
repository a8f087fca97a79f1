#include <gtest/gtest.h>

#include <thread>

#include <winsim/com.h>
#include <winsim/errors.h>

#include "os/ComInitializer.h"

namespace {

// Runs `body` on a fresh thread, as COM state belongs to a thread.
template <class Body>
void OnNewThread(Body body) {
  std::thread(body).join();
}

TEST(ComInitializerTest, InitialisesTheThreadForItsScope) {
  OnNewThread([] {
    {
      const ComInitializer com(COINIT_APARTMENTTHREADED);
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
      CoUninitialize();
    }
    // Uninitialised again: a new model is accepted.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(ComInitializerTest, NestedGuardsBalance) {
  OnNewThread([] {
    const ComInitializer outer(COINIT_APARTMENTTHREADED);
    { const ComInitializer inner(COINIT_APARTMENTTHREADED); }
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  });
}

TEST(ComInitializerTest, AcceptsAThreadInTheOtherModelAndLeavesItAlone) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    { const ComInitializer com(COINIT_APARTMENTTHREADED); }
    // Still in the multithreaded apartment: the guard did not uninitialise it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  });
}

}  // namespace

// The test program's entry. The removal starts the running program as the
// installed copy ("/UnregServer") and as the temporary folder's clean-up
// ("/CleanupTempFolder"): those runs end at once.
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "/UnregServer") == 0 || std::strcmp(argv[i], "/CleanupTempFolder") == 0)
      return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

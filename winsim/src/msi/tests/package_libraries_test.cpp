/*
 * Checks that libmsi and libgcab are loaded by the first package a process opens, not at its
 * start, and that eight threads opening packages at once all succeed. Both tests depend on
 * process-wide state: they meet the first load only if nothing earlier in the process has opened a
 * package.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>

#include <barrier>
#include <thread>
#include <vector>

namespace {

// RTLD_NOLOAD makes dlopen return a handle only for a library already in the process, so asking
// does not load it. A handle obtained this way adds a reference, which dlclose gives back.
bool IsLoaded(const char* library) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

class PackageLibrariesTest : public winsim::testing::MachineTest {};

// The process starts without libmsi and libgcab; the first package opened brings them in, and the
// package reads as before.
TEST_F(PackageLibrariesTest, TheFirstPackageOpenedBringsTheLibrariesIn) {
  ASSERT_FALSE(IsLoaded("libmsi.so.0"));
  ASSERT_FALSE(IsLoaded("libgcab-1.0.so.0"));
  const std::wstring demo = machine().WindowsPath(std::filesystem::path(TEST_PACKAGES_DIR) / "demo-1.0.msi");
  MSIHANDLE db = 0;
  ASSERT_EQ(MsiOpenDatabaseW(demo.c_str(), MSIDBOPEN_READONLY, &db), ERROR_SUCCESS);
  EXPECT_TRUE(IsLoaded("libmsi.so.0"));
  EXPECT_TRUE(IsLoaded("libgcab-1.0.so.0"));
  MSIHANDLE view = 0;
  ASSERT_EQ(
      MsiDatabaseOpenViewW(db, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'", &view),
      ERROR_SUCCESS);
  ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
  MSIHANDLE row = 0;
  ASSERT_EQ(MsiViewFetch(view, &row), ERROR_SUCCESS);
  wchar_t text[32];
  DWORD chars = 32;
  EXPECT_EQ(MsiRecordGetStringW(row, 1, text, &chars), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text, chars), L"1.0.0.1");
  MsiCloseHandle(row);
  MsiViewClose(view);
  MsiCloseHandle(view);
  EXPECT_EQ(MsiCloseHandle(db), ERROR_SUCCESS);
}

class FirstPackageOpenTest : public winsim::testing::MachineTest {};

// Threads that open the process's first packages at the same moment each get their package.
TEST_F(FirstPackageOpenTest, ThreadsOpeningTheFirstPackagesAtOnceEachGetTheirs) {
  constexpr int kThreads = 8;
  const std::wstring demo = machine().WindowsPath(std::filesystem::path(TEST_PACKAGES_DIR) / "demo-1.0.msi");
  // Holds the threads until all eight have arrived, so that their opens overlap as closely as
  // possible.
  std::barrier start(kThreads);
  // Starts each slot at a failure value, so a thread that never stored its result fails the
  // comparison.
  std::vector<UINT> results(kThreads, ERROR_SUCCESS + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      MSIHANDLE db = 0;
      // Each thread writes only its own element, and the vector is read after the joins, so no
      // lock is needed.
      results[i] = MsiOpenDatabaseW(demo.c_str(), MSIDBOPEN_READONLY, &db);
      if (db) MsiCloseHandle(db);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<UINT>(kThreads, ERROR_SUCCESS));
}

}  // namespace

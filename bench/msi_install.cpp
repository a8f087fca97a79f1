// A silent install of a package of 2,000 files (60 MB) through the Windows
// Installer engine, against `gcab -x` of the package's own cabinet onto the
// same file system. Each side runs several times; the medians are compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

#include "bench_package.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr double kGoal = 1.25;

using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

template <typename Run, typename Reset>
double Median(Run&& run, Reset&& reset) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    reset();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  winsim::testing::TempDir work;
  const fs::path package = bench::BuildPackage(work.path());
  const fs::path streams = work.path() / "streams";
  fs::create_directories(streams);
  RunShell("msidump -s -d " + ShellQuoted(streams.string()) + " " + ShellQuoted(package.string()));
  const fs::path cabinet = streams / "_Streams" / "bench.cab";

  winsim::testing::TempDir machineFolder;
  winsim::Machine::Init(machineFolder.path());
  winsim::Machine& machine = winsim::Machine::Use(machineFolder.path());

  const fs::path extracted = machineFolder.path() / "extracted";
  const std::string extract =
      "gcab -x -C " + ShellQuoted(extracted.string()) + " " + ShellQuoted(cabinet.string()) + " >/dev/null";
  const double gcab = Median(
      [&] {
        fs::create_directories(extracted);
        if (std::system(extract.c_str()) != 0) std::fprintf(stderr, "gcab -x failed\n");
      },
      [&] { fs::remove_all(extracted); });

  const std::wstring packagePath = L"C:\\bench\\bench.msi";
  fs::create_directories(machine.HostPath(L"C:\\bench"));
  fs::copy_file(package, machine.HostPath(packagePath));
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  UINT installed = ERROR_SUCCESS;
  UINT removed = ERROR_SUCCESS;
  const double install = Median(
      [&] {
        const UINT result = MsiInstallProductW(packagePath.c_str(), L"");
        if (result != ERROR_SUCCESS) installed = result;
      },
      [&] {
        const UINT result = MsiInstallProductW(packagePath.c_str(), L"REMOVE=ALL");
        if (result != ERROR_SUCCESS) removed = result;
      });

  std::printf("package: %d files, %zu MB\n", bench::kFolders * bench::kFilesPerFolder,
              bench::kFolders * bench::kFilesPerFolder * bench::kFileBytes / 1000000);
  std::printf("gcab -x: %.1f ms\nsilent install: %.1f ms (result %u, removal %u)\n", gcab, install, installed,
              removed);
  std::printf("msi_install: ratio %.2f (goal %.2f)\n", install / gcab, kGoal);
  return installed == ERROR_SUCCESS && removed == ERROR_SUCCESS ? 0 : 1;
}

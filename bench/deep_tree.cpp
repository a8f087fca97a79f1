// Removal of a folder tree through the machine (FSUtilBase::RemoveTreeAt)
// against std::filesystem::remove_all of the same tree on the host: a chain of
// 3,000 folders (a file at each level, deeper than a host path can name) and
// one folder of 20,000 files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <winsim/machine.h>
#include <winsim/testing/folder_chain.h>
#include <winsim/testing/machine_test.h>

#include "fs/FolderHandle.h"
#include "fs/FolderTreeRemoval.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDepth = 3000;
constexpr int kFlatFiles = 20000;
constexpr double kGoal = 10;

void MakeFlatTree(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kFlatFiles; ++i) std::ofstream(folder / ("file" + std::to_string(i) + ".tmp")) << "x";
}

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  winsim::testing::TempDir machineFolder;
  winsim::Machine::Init(machineFolder.path());
  winsim::Machine& machine = winsim::Machine::Use(machineFolder.path());
  const fs::path deepHost = machine.HostPath(L"C:\\t\\deep");
  const fs::path flatHost = machine.HostPath(L"C:\\t\\flat");
  const fs::path baseline = machine.HostPath(L"C:\\b");

  winsim::testing::MakeFolderChain(deepHost, kDepth, "d", "f");
  winsim::testing::MakeFolderChain(baseline, kDepth, "d", "f");
  const FSUtilBase::FolderHandle parent = FSUtilBase::FolderHandle::Open(L"C:\\t");
  const double deepOwn = Milliseconds([&] { FSUtilBase::RemoveTreeAt(parent, L"deep"); });
  const double deepBase = Milliseconds([&] { fs::remove_all(baseline); });

  MakeFlatTree(flatHost);
  MakeFlatTree(baseline);
  const double flatOwn = Milliseconds([&] { FSUtilBase::RemoveTreeAt(parent, L"flat"); });
  const double flatBase = Milliseconds([&] { fs::remove_all(baseline); });

  const bool removed = !fs::exists(deepHost) && !fs::exists(flatHost);
  std::printf("%d-deep tree: RemoveTreeAt %.1f ms, remove_all %.1f ms\n", kDepth, deepOwn, deepBase);
  std::printf("%d files in one folder: RemoveTreeAt %.1f ms, remove_all %.1f ms\n", kFlatFiles, flatOwn,
              flatBase);
  std::printf("deep_tree: ratio %.2f (goal %.0f)\n", (deepOwn + flatOwn) / (deepBase + flatBase), kGoal);
  return removed ? 0 : 1;
}

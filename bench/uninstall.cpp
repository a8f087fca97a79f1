// The removal of a module as the installation flow removes it (by its upgrade
// codes, through msiexec) for the 2,000-file, 60 MB package of the install
// benchmark, against deleting the installed tree and the same registration
// keys through the registry calls in one transaction. The package is
// installed, untimed, before each round; the medians are compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>

#include "bench_package.h"
#include "install/UninstallHelper.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr double kGoal = 1.5;
// The 32-bit and 64-bit views can hold different keys under one path, so a path names a key only
// together with its view.
constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// The defaulted comparison orders by view first and then by path. std::set, the set difference in
// main and the lookups in Tops all rely on this one order.
struct Key {
  REGSAM view;
  std::wstring path;  // under HKEY_LOCAL_MACHINE
  auto operator<=>(const Key&) const = default;
};

// Adds the key at `path` and its whole subtree to `keys`, depth first. A key that cannot be opened
// is left out together with everything below it.
void CollectKeys(REGSAM view, const std::wstring& path, std::set<Key>& keys) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
  keys.insert({view, path});
  std::vector<std::wstring> children;
  // A registry key name has at most 255 characters, so this buffer holds each name with its
  // terminating null.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // In and out: the call reads the buffer size and writes the name's length without the null, so
    // it must be set again for each index.
    DWORD chars = 256;
    if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, chars);
  }
  RegCloseKey(key);
  // The recursion starts after the handle is closed, so a deep tree never holds more than one key
  // open.
  for (const std::wstring& child : children) CollectKeys(view, path + L"\\" + child, keys);
}

std::set<Key> MachineKeys() {
  std::set<Key> keys;
  for (const REGSAM view : kViews) CollectKeys(view, L"SOFTWARE", keys);
  return keys;
}

// The keys of `added` whose parent is not among them.
std::vector<Key> Tops(const std::set<Key>& added) {
  std::vector<Key> tops;
  for (const Key& key : added) {
    // For SOFTWARE\A\B the parent is SOFTWARE\A in the same view. If both were added, only
    // SOFTWARE\A is kept, because deleting it takes B along.
    const Key parent{key.view, key.path.substr(0, key.path.rfind(L'\\'))};
    if (!added.contains(parent)) tops.push_back(key);
  }
  return tops;
}

// Deletes each key with its subtree through its parent and returns how many deletions succeeded.
// The keys must be tops: a key below another one in the list would already be gone and would not
// count.
std::size_t DeleteKeys(const std::vector<Key>& keys) {
  std::size_t deleted = 0;
  winsim::registry::Transaction([&] {
    for (const Key& key : keys) {
      const std::size_t slash = key.path.rfind(L'\\');
      HKEY parent = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.path.substr(0, slash).c_str(), 0, KEY_ALL_ACCESS | key.view,
                        &parent) != ERROR_SUCCESS)
        continue;
      if (RegDeleteTreeW(parent, key.path.substr(slash + 1).c_str()) == ERROR_SUCCESS) ++deleted;
      RegCloseKey(parent);
    }
  });
  return deleted;
}

// Calls `prepare` before each round outside the timed span, so only `run` is measured. With 5
// rounds the sorted times have their middle at index 2.
template <typename Prepare, typename Run>
double Median(Prepare&& prepare, Run&& run) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  winsim::testing::TempDir work;
  const fs::path package = bench::BuildPackage(work.path());

  winsim::testing::TempDir machineFolder;
  winsim::Machine::Init(machineFolder.path());
  winsim::Machine& machine = winsim::Machine::Use(machineFolder.path());
  const std::wstring packagePath = L"C:\\bench\\bench.msi";
  fs::create_directories(machine.HostPath(L"C:\\bench"));
  fs::copy_file(package, machine.HostPath(packagePath));
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);

  // Keeps the last failure; a later install that succeeds does not overwrite it, so main still
  // ends with 1.
  UINT installed = ERROR_SUCCESS;
  const auto install = [&] {
    const UINT result = MsiInstallProductW(packagePath.c_str(), L"");
    if (result != ERROR_SUCCESS) installed = result;
  };

  // The package's registration is found by comparing the machine's keys before and after a first
  // install, so the benchmark needs no list of them.
  const std::set<Key> before = MachineKeys();
  install();
  const std::set<Key> after = MachineKeys();
  std::set<Key> added;
  std::ranges::set_difference(after, before, std::inserter(added, added.end()));
  const std::vector<Key> keys = Tops(added);
  // The folder depends on the package's architecture. This check works only because the package is
  // installed at this point.
  fs::path tree = machine.HostPath(L"C:\\Program Files (x86)\\Bench");
  if (!fs::exists(tree)) tree = machine.HostPath(L"C:\\Program Files\\Bench");

  bool floorComplete = true;
  // The install above still stands in the first round, so nothing is prepared then; later rounds
  // install again because the run before deleted the tree.
  const double floor = Median(
      [&] {
        if (!fs::exists(tree)) install();
      },
      [&] {
        fs::remove_all(tree);
        if (DeleteKeys(keys) != keys.size()) floorComplete = false;
      });

  bool removed = true;
  const double removal = Median(install, [&] {
    // The package's one upgrade code stands for both architectures: once gone, the second finds nothing.
    const auto result = TrelisInstaller::UninstallHelper::UninstallModuleByUpgradeCodes(bench::kUpgradeCode,
                                                                                        bench::kUpgradeCode);
    if (!result.uninstalled) removed = false;
  });
  // The files are checked as well as the reported results, so a removal that claims success but
  // leaves the tree counts as failed.
  if (fs::exists(tree)) removed = false;

  std::printf("package: %d files, %zu MB; registration: %zu keys\n", bench::kFolders * bench::kFilesPerFolder,
              bench::kFolders * bench::kFilesPerFolder * bench::kFileBytes / 1000000, added.size());
  std::printf("rm -rf and key deletion: %.1f ms%s\nmodule removal: %.1f ms (install %u, removed %s)\n", floor,
              floorComplete ? "" : " (some keys missing)", removal, installed, removed ? "yes" : "no");
  std::printf("uninstall: ratio %.2f (goal %.2f)\n", removal / floor, kGoal);
  // The ratio is only printed; missing the goal does not change the exit status.
  return installed == ERROR_SUCCESS && removed && floorComplete ? 0 : 1;
}

/*
 * Gives tests temporary folders and a simulated machine rooted in one. SetUp creates the root,
 * points the environment and the current machine at it, and cuts it off from the network; TearDown
 * returns to the former folder and deletes the root. Files are written by their Windows path,
 * which the machine maps to a host path.
 */
#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>

#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;

namespace winsim::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "winsim-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away, and a folder without them can be neither listed nor
  // emptied. Errors are ignored, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Setting permissions follows links and would change a target outside the folder. A subfolder
    // gets its rights back before the iterator steps into it.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void MachineTest::SetUp() {
  currentFolder_ = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "winsim-machine-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  ::setenv("WINSIM_ROOT", root_.c_str(), 1);
  machine_ = &Machine::Use(root_);
  // A test machine resolves only the names a test maps, so no start waits on the host's resolver.
  machine_->SetSetting("/network/isolated", "true");
}

void MachineTest::TearDown() {
  std::error_code ec;
  // A test may have moved into the root, which is about to vanish.
  fs::current_path(currentFolder_, ec);
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

fs::path MachineTest::Host(std::wstring_view windowsPath) const {
  return machine_->HostPath(windowsPath);
}

void MachineTest::WriteFile(std::wstring_view windowsPath, std::string_view bytes) const {
  const fs::path host = Host(windowsPath);
  fs::create_directories(host.parent_path());
  hostfile::WriteAtomic(host, bytes);
}

void MachineTest::SetSetting(const std::string& pointer, const std::string& jsonText) {
  machine_->SetSetting(pointer, jsonText);
}

}  // namespace winsim::testing

// Test fixture that gives each test a fresh machine folder in a temporary
// directory, makes it the process's machine (and WINSIM_ROOT, so that child
// processes share it), isolated from the host's name resolver ("/network/isolated"),
// and removes it afterwards, the process's current folder back where the test
// found it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/machine.h>

namespace winsim::testing {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Machine& machine() { return *machine_; }
  const std::filesystem::path& root() const { return root_; }
  // Host path of a Windows path on the test machine.
  std::filesystem::path Host(std::wstring_view windowsPath) const;
  // Writes a file (creating its folders) given by Windows path.
  void WriteFile(std::wstring_view windowsPath, std::string_view bytes) const;
  // Replaces a member of machine.json (JSON pointer, JSON text).
  void SetSetting(const std::string& pointer, const std::string& jsonText);

 private:
  std::filesystem::path root_;
  std::filesystem::path currentFolder_;
  Machine* machine_ = nullptr;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace winsim::testing

#include "WriterTraps.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>

namespace fs = std::filesystem;

namespace installer_test {
namespace {

constexpr char kVictimText[] = "intact";

// The last process id the host handed out. The kernel reports this file as
// empty and ends it for a read that does not start at its first byte: a
// buffered stream takes it whole in one read.
int LastPid() {
  int lastPid = 0;
  if (std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid) return lastPid;
  return static_cast<int>(::getpid());
}

fs::path OldForm(const fs::path& target, int pid, int n) {
  return target.string() + ".tmp." + std::to_string(pid) + "." + std::to_string(n);
}

}  // namespace

WriterTraps::WriterTraps(const std::wstring& target, int pids, const std::wstring& forcedDigits)
    : target_(winsim::Machine::Current().HostPath(target)),
      victim_(winsim::Machine::Current().Root() / "victim.txt"),
      firstPid_(LastPid() + 1),
      pids_(pids) {
  fs::create_directories(target_.parent_path());
  winsim::hostfile::WriteAtomic(victim_, kVictimText);
  for (int pid = firstPid_; pid < firstPid_ + pids_; ++pid)
    for (int n = 0; n < 30; ++n) fs::create_symlink(victim_, OldForm(target_, pid, n));
  if (!forcedDigits.empty()) {
    forced_ = winsim::Machine::Current().HostPath(target + L".tmp." + forcedDigits);
    fs::create_symlink(victim_, forced_);
  }
  killed_ = target_.string() + ".tmp.0123456789abcdef";
  winsim::hostfile::WriteAtomic(killed_, "left by a killed writer");
  const std::wstring live = target + L".tmp.fedcba9876543210";
  live_ = winsim::Machine::Current().HostPath(live);
  liveHandle_ =
      CreateFileW(live.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(liveHandle_, INVALID_HANDLE_VALUE);
}

WriterTraps::~WriterTraps() {
  if (liveHandle_ != INVALID_HANDLE_VALUE) CloseHandle(liveHandle_);
}

void WriterTraps::ExpectIntact() const {
  EXPECT_EQ(winsim::hostfile::Read(victim_), kVictimText) << "written through a link";
  int links = 0;
  for (int pid = firstPid_; pid < firstPid_ + pids_; ++pid)
    for (int n = 0; n < 30; ++n) links += fs::is_symlink(OldForm(target_, pid, n));
  EXPECT_EQ(links, pids_ * 30);
  if (!forced_.empty()) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(forced_))) << "removed as debris";
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(killed_))) << "a killed writer's temporary stays";
  EXPECT_TRUE(fs::exists(live_)) << "a live writer's temporary was removed";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
}

}  // namespace installer_test

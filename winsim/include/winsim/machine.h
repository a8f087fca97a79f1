// The simulated Windows machine: a folder that holds machine.json, the
// registry database, the drives and the run-time state of the system.
//
// The machine of a process is chosen by WINSIM_ROOT; without it the default
// machine folder under the user's data folder is used. Opening a machine that
// does not exist creates it with defaults.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace winsim {

class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DriveType { Fixed, Removable, CdRom };

struct Drive {
  wchar_t letter = L'C';
  std::filesystem::path folder;  // host folder of the drive's root
  DriveType type = DriveType::Fixed;
  std::optional<unsigned long long> capacity;  // bytes; host free space when absent

  bool operator==(const Drive&) const = default;
};

struct OsInfo {
  unsigned major = 10;
  unsigned minor = 0;
  unsigned build = 19045;
  unsigned servicePackMajor = 0;
  unsigned servicePackMinor = 0;
  unsigned productType = 1;  // 1 workstation, 2 domain controller, 3 server
  std::wstring productName = L"Windows 10 Pro";
  std::wstring edition = L"Professional";
  std::wstring displayVersion = L"22H2";

  bool operator==(const OsInfo&) const = default;
};

struct WorkArea {
  int left = 0, top = 0, right = 1920, bottom = 1040;

  bool operator==(const WorkArea&) const = default;
};

class Machine {
 public:
  // The machine of this process (WINSIM_ROOT or the default folder).
  static Machine& Current();
  // Switches this process to another machine folder (tests); creates it when missing.
  static Machine& Use(const std::filesystem::path& root);
  // Creates a machine folder with defaults; keeps an existing machine.json.
  static void Init(const std::filesystem::path& root);
  static std::filesystem::path DefaultRoot();

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path SystemDir() const { return root_ / "system"; }
  std::filesystem::path RegistryFile() const { return root_ / "registry.db"; }
  std::filesystem::path ConfigFile() const { return root_ / "machine.json"; }

  const OsInfo& Os() const { return os_; }
  bool Is64Bit() const { return is64Bit_; }
  const std::wstring& ComputerName() const { return computerName_; }
  const std::wstring& UserName() const { return userName_; }
  const std::wstring& UserSid() const { return userSid_; }
  bool IsAdmin() const { return isAdmin_; }
  const std::vector<Drive>& Drives() const { return drives_; }
  const Drive* FindDrive(wchar_t letter) const;
  const WorkArea& ScreenWorkArea() const { return workArea_; }
  // machine.json's "timeZone", an IANA name ("Europe/Berlin"; "UTC" by
  // default). The machine in use sets the process's C-runtime time zone (TZ)
  // to it, so local time (localtime_r, Boost's c_local_adjustor) follows it.
  const std::string& TimeZone() const { return timeZone_; }

  // A member of machine.json as JSON text (a JSON pointer such as
  // "/failures/SHGetFolderPathW"), or nothing when absent. Areas keep their own
  // settings (failure injection, dialog answers) under their own members.
  std::optional<std::string> Setting(const std::string& jsonPointer) const;
  // Replaces a member of machine.json (written atomically) and reloads.
  void SetSetting(const std::string& jsonPointer, const std::string& jsonText);

  // Host path of a Windows path ("C:\x" -> <root>/drive_c/x, "Z:\x" -> /x).
  // Existing entries are found whatever their letter case; missing ones keep
  // the case given. Throws MachineError for a path without a known drive.
  std::filesystem::path HostPath(std::wstring_view windowsPath) const;
  // Windows path of a host path: inside a drive folder with its letter, else through Z:.
  std::wstring WindowsPath(const std::filesystem::path& hostPath) const;

  // Information text of `winsim info`.
  std::string Describe() const;

 private:
  explicit Machine(std::filesystem::path root);
  // Init, returning the machine it loaded to check machine.json.
  static std::unique_ptr<Machine> Open(const std::filesystem::path& root);
  void Load();
  void ApplyTimeZone() const;

  std::filesystem::path root_;
  OsInfo os_;
  bool is64Bit_ = true;
  std::wstring computerName_;
  std::wstring userName_;
  std::wstring userSid_;
  bool isAdmin_ = true;
  std::vector<Drive> drives_;
  WorkArea workArea_;
  std::string timeZone_;
  std::atomic<std::shared_ptr<const nlohmann::json>> settings_;  // machine.json as loaded, parsed once
};

}  // namespace winsim

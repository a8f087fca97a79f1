// The edition tags: per-edition tables built from the edition table, the
// installed-module map, and the service and add-in helpers they go with.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "removal/EditionTable.h"

namespace RemovalTool {

// The services key of the machine, a constant that needs no construction.
inline constexpr wchar_t ServicesKeyPath[] = L"SYSTEM\\CurrentControlSet\\Services";

// Module id -> (upgrade code, name).
using ModuleList = std::map<int, std::pair<std::wstring, std::wstring>>;
// Service name -> program file name.
using ServiceTable = std::map<std::wstring, std::wstring>;

struct InstalledModule {
  std::wstring name;
  std::wstring upgradeCode;
  std::wstring productCode;
  bool operator==(const InstalledModule&) const = default;
};
using InstalledModuleMap = std::map<int, InstalledModule>;

ModuleList GetModules(EditionId edition);
ServiceTable GetServices(EditionId edition);
std::vector<std::wstring> GetRegistryProductNames(EditionId edition);
// The edition's modules that Windows Installer has a related product for
// (the first one it lists). A found manager module whose version does not
// start with the edition's manager version is another edition's and left out;
// a version that cannot be read keeps it.
InstalledModuleMap GetInstalledModules(EditionId edition);

// The text with its environment strings expanded; as it is when that fails.
std::wstring ExpandEnvironmentText(const std::wstring& text);

// The add-in and shell-extension libraries of the earlier editions.
std::vector<std::wstring> GetAddinDllList();

// Stops the service, then runs `programPath` with "/unregserver" (the path as
// the program, not searched for). An empty path runs nothing.
void UnregisterServerExe(const std::wstring& serviceName, const std::wstring& programPath);
// The same for the program that the service's ImagePath names (environment
// strings expanded; the quoted first token, else the text as the service
// manager resolves it), run without its stored arguments and only when it
// exists and is named by its full path. Registry failures are swallowed.
void UnregisterServiceExe(const std::wstring& serviceName);

template <EditionId E>
struct EditionTraits {
  static constexpr EditionId kId = E;
  static const EditionData& Data() { return Edition(E); }
  static ModuleList GetModules() { return RemovalTool::GetModules(E); }
  static ServiceTable GetServices() { return RemovalTool::GetServices(E); }
  static std::vector<std::wstring> GetRegistryProductNames() {
    return RemovalTool::GetRegistryProductNames(E);
  }
  static InstalledModuleMap GetInstalledModules() { return RemovalTool::GetInstalledModules(E); }
};

struct Quorvel2021 : EditionTraits<EditionId::Q2021> {};
struct Quorvel2020 : EditionTraits<EditionId::Q2020> {};
struct Quorvel2019 : EditionTraits<EditionId::Q2019> {};
struct Quorvel2018 : EditionTraits<EditionId::Q2018> {};
struct Quorvel2017 : EditionTraits<EditionId::Q2017> {};
struct Quorvel2016 : EditionTraits<EditionId::Q2016> {};
struct Quorvel2015_6 : EditionTraits<EditionId::Q2015_6> {};
struct Quorvel2015 : EditionTraits<EditionId::Q2015> {};
struct Quorvel2014 : EditionTraits<EditionId::Q2014> {};
struct Quorvel2013 : EditionTraits<EditionId::Q2013> {};
struct Quorvel2012 : EditionTraits<EditionId::Q2012> {};

}  // namespace RemovalTool

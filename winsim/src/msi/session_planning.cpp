// The install engine's plan: the folders, features and components of a run, and the files, values and
// products it changes.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "install_session.h"
#include "installer_registration.h"
#include "registration_writer.h"
#include "ui.h"

namespace winsim::msi {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kComponent64Bit = 0x100;
// How deep a Directory row may lie below its root, and how long a folder's path may be.
constexpr size_t kMaxDirectoryLevels = 64;
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxLongPath = 32767;
constexpr int kUpgradeOnlyDetect = 0x2;

// A version's four fields; nothing for a text that is not one (a file's
// Version column may also hold a companion file's key).
std::optional<std::array<unsigned long, 4>> FileVersionFields(const std::wstring& text) {
  std::array<unsigned long, 4> fields{};
  size_t start = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t dot = text.find(L'.', start);
    const std::wstring field =
        text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
    if (field.empty() || field.size() > 5 ||
        !std::all_of(field.begin(), field.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
      return std::nullopt;
    fields[i] = std::wcstoul(field.c_str(), nullptr, 10);
    if (dot == std::wstring::npos) return i > 0 ? std::optional(fields) : std::nullopt;
    start = dot + 1;
  }
  return std::nullopt;
}

// The version of the file's VERSION resource; nothing for an unversioned file.
std::optional<std::array<unsigned long, 4>> InstalledFileVersion(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  return std::array<unsigned long, 4>{info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                                      info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF};
}

// The folder of a key path file as a component registered it; empty for any other key path.
std::wstring KeyPathFolder(const std::wstring& keyPath) {
  return keyPath.size() > 2 && keyPath[1] == L':' && keyPath[2] == L'\\' ? winpath::Parent(keyPath)
                                                                         : std::wstring();
}

// The longest folder path the machine takes: 32,767 characters where long
// paths are enabled, else MAX_PATH's 260.
size_t MaxFolderPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return kMaxPath;
  DWORD enabled = 0, size = sizeof enabled, type = 0;
  const bool longPaths = RegQueryValueExW(key, L"LongPathsEnabled", nullptr, &type,
                                          reinterpret_cast<BYTE*>(&enabled), &size) == ERROR_SUCCESS &&
                         type == REG_DWORD && enabled == 1;
  RegCloseKey(key);
  return longPaths ? kMaxLongPath : kMaxPath;
}

}  // namespace

void Session::ResolveDirectories() {
  // An installed product keeps its folders: those of its installed components,
  // whose registrations are read at once.
  if (installed_)
    registry::Transaction([&] {
      const ComponentRegistrations registrations;
      for (const ComponentRow& c : pkg_->components) {
        const auto& clients = installedClients_[c.guid] = registrations.Clients(c.guid);
        const auto own = clients.find(productCode_);
        if (commandLine_.count(c.directory) == 0 && own != clients.end())
          if (const std::wstring folder = KeyPathFolder(own->second); !folder.empty())
            props_[c.directory] = WithSlash(folder);
      }
    });
  std::map<std::wstring, const DirectoryRow*> rows;
  for (const auto& row : pkg_->directories) rows[row.id] = &row;
  const size_t maxPath = MaxFolderPath();
  const auto refuse = [](const std::wstring& id, const std::wstring& what) {
    throw PackageError(ERROR_INSTALL_FAILURE, ToUtf8(L"table Directory, row '" + id + L"': " + what));
  };
  // The row of a folder below another one; nullptr for a root: a folder its property places, or one of no
  // row, no parent or itself as parent, which the target folder places.
  const auto below = [&](const std::wstring& id) -> const DirectoryRow* {
    const auto row = rows.find(id);
    if (!Prop(id).empty() || row == rows.end() || row->second->parent.empty() || row->second->parent == id)
      return nullptr;
    return row->second;
  };
  // Each folder's level below its root: a folder deeper than the bound is refused by the first row of its
  // chain that lies too deep, whatever the order of the table's rows.
  std::map<std::wstring, size_t> levels;
  for (const auto& start : pkg_->directories) {
    // The folders from this one up to the first one resolved or a root, this one first.
    std::vector<std::wstring> chain;
    std::set<std::wstring> onChain;
    for (std::wstring id = start.id; !dirs_.contains(id);) {
      if (!onChain.insert(id).second) refuse(id, L"the folder lies below itself: its parents form a cycle");
      chain.push_back(id);
      const DirectoryRow* row = below(id);
      if (!row) break;
      id = row->parent;
    }
    for (auto id = chain.rbegin(); id != chain.rend(); ++id) {
      std::wstring path;
      size_t level = 0;
      if (const DirectoryRow* row = below(*id)) {
        std::wstring name = row->defaultDir;
        name = name.substr(0, name.find(L':'));
        if (const size_t bar = name.find(L'|'); bar != std::wstring::npos) name = name.substr(bar + 1);
        level = levels.at(row->parent) + 1;
        if (level > kMaxDirectoryLevels)
          refuse(*id, L"the folder lies more than " + std::to_wstring(kMaxDirectoryLevels) +
                          L" levels below its root");
        path = dirs_.at(row->parent);
        if (name != L"." && !name.empty()) path = WithSlash(path + name);
      } else if (!Prop(*id).empty()) {
        path = WithSlash(Prop(*id));
      } else {
        path = Prop(L"TARGETDIR").empty() ? Prop(L"ROOTDRIVE") : WithSlash(Prop(L"TARGETDIR"));
      }
      if (path.size() > maxPath)
        refuse(*id, L"the folder's path is longer than " + std::to_wstring(maxPath) + L" characters");
      dirs_[*id] = path;
      levels[*id] = level;
    }
  }
  for (const auto& [id, path] : dirs_) props_[id] = path;
}

void Session::ChooseFeatures() {
  const auto known = [&](const std::wstring& feature) {
    return std::any_of(pkg_->features.begin(), pkg_->features.end(),
                       [&](const FeatureRow& f) { return f.id == feature; });
  };
  const long level = std::max(1L, std::wcstol(Prop(L"INSTALLLEVEL").c_str(), nullptr, 10));
  for (const FeatureRow& f : pkg_->features) {
    featureWasLocal_[f.id] = installed_ && FeatureState(productCode_, f.id) == INSTALLSTATE_LOCAL;
    featureLocal_[f.id] = installed_ ? featureWasLocal_[f.id] : f.level > 0 && f.level <= level;
  }
  const auto apply = [&](const std::wstring& property, bool local) {
    const std::wstring list = Prop(property);
    if (list.empty()) return;
    if (EqualsNoCase(list, L"ALL")) {
      for (auto& [id, state] : featureLocal_) state = local;
      return;
    }
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(L',', start);
      const std::wstring feature =
          list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
      if (!known(feature)) {
        msg_.Log(INSTALLLOGMODE_ERROR | INSTALLLOGMODE_VERBOSE,
                 L"DEBUG: Error 2711:  The specified Feature name ('" + feature +
                     L"') not found in Feature table.");
        msg_.Error(kOk | kIconError,
                   L"The installer has encountered an unexpected error installing this package. This may "
                   L"indicate a problem with this package. The error code is 2711.");
        throw InstallStop(ERROR_INSTALL_FAILURE);
      }
      featureLocal_[feature] = local;
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
  };
  apply(L"ADDLOCAL", true);
  apply(L"REMOVE", false);
  if (uninstall_)
    for (auto& [id, state] : featureLocal_) state = false;
  // A feature under an absent parent is absent; one under a local parent keeps its own state.
  for (int pass = 0; pass < 8; ++pass)
    for (const FeatureRow& f : pkg_->features)
      if (!f.parent.empty() && featureLocal_.count(f.parent) && !featureLocal_[f.parent])
        featureLocal_[f.id] = false;
  for (const auto& [feature, component] : pkg_->featureComponents) {
    if (featureLocal_[feature]) components_.insert(component);
    if (featureWasLocal_[feature]) componentsBefore_.insert(component);
  }
  for (const ComponentRow& c : pkg_->components)
    if (components_.count(c.id) && !Condition(c.condition)) components_.erase(c.id);
}

void Session::CostFinalize() {
  if (costed_) return;
  costed_ = true;
  ResolveDirectories();
  ChooseFeatures();
  if (const auto location = dirs_.find(L"INSTALL_FOLDER");
      location != dirs_.end() && Prop(L"ARPINSTALLLOCATION").empty())
    props_[L"ARPINSTALLLOCATION"] = location->second;
}

std::wstring Session::KeyPath(const ComponentRow& component) const {
  const std::wstring folder = dirs_.count(component.directory) ? dirs_.at(component.directory) : L"";
  if (const FileRow* f = pkg_->FindFile(component.keyPath)) return folder + f->name;
  for (const RegistryRow& r : pkg_->registry)
    if (r.id == component.keyPath) {
      const int root = r.root == -1 ? 2 : r.root;
      const bool view64 = component.attributes & kComponent64Bit;
      return (root == 2 && view64 ? L"2" : L"0") + std::to_wstring(root) + L":\\" + Format(r.key) + L"\\" +
             Format(r.name);
    }
  return folder;
}

// REINSTALLMODE (Windows' default "omus") for a file of an installed
// component: p a missing file; o also an older version, e an older or equal
// one, d a different one (an unversioned file in place counts as older; an
// unversioned file of the package only when missing); a every file.
bool Session::ReinstallsFile(const FileRow& file, const std::wstring& path) const {
  const std::wstring mode = ToLower(Prop(L"REINSTALLMODE").empty() ? L"omus" : Prop(L"REINSTALLMODE"));
  const auto has = [&](wchar_t letter) { return mode.find(letter) != std::wstring::npos; };
  if (has(L'a')) return true;
  const bool byVersion = has(L'o') || has(L'e') || has(L'd');
  if (!byVersion && !has(L'p')) return false;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  const auto packaged = FileVersionFields(file.version);
  if (!packaged || !byVersion) return false;
  const auto installed = InstalledFileVersion(path);
  if (!installed) return true;
  return (has(L'o') && *installed < *packaged) || (has(L'e') && *installed <= *packaged) ||
         (has(L'd') && *installed != *packaged);
}

// REINSTALLMODE for a value of an installed component: m the machine's
// (HKLM, HKCR, HKU, and per-machine HKLM), u the user's (HKCU).
bool Session::ReinstallsValue(int root) const {
  const std::wstring mode = ToLower(Prop(L"REINSTALLMODE").empty() ? L"omus" : Prop(L"REINSTALLMODE"));
  return mode.find(root == 1 ? L'u' : L'm') != std::wstring::npos;
}

RemovedProduct Session::PlanRemoval(const std::wstring& productCode,
                                    const std::set<std::wstring>& keptComponents,
                                    const std::set<std::wstring>& removedComponents) {
  RemovedProduct removal;
  removal.productCode = productCode;
  removal.localPackage = InstallPropertyValue(productCode, L"LocalPackage").value_or(L"");
  const std::wstring packagePath = productCode == productCode_ ? packagePath_ : ProductPackage(productCode);
  if (packagePath.empty()) throw InstallStop(ERROR_INSTALL_SOURCE_ABSENT);
  const auto pkg = productCode == productCode_ ? pkg_ : OpenPackage(packagePath, msg_);
  removal.upgradeCode = ToUpper(pkg->Property(L"UpgradeCode"));
  std::set<std::wstring> keptGuids;
  for (const ComponentRow& c : pkg_->components)
    if (keptComponents.count(c.id)) keptGuids.insert(c.guid);
  // The registrations of the components are read at once, in one registry
  // transaction, when one is not known yet.
  registry::Transaction([&] {
    std::optional<ComponentRegistrations> registrations;
    for (const ComponentRow& c : pkg->components) {
      if (productCode == productCode_ && !removedComponents.count(c.id)) continue;
      // This product's components were read when its folders were.
      const auto known =
          productCode == productCode_ ? installedClients_.find(c.guid) : installedClients_.end();
      if (known == installedClients_.end() && !registrations) registrations.emplace();
      const auto& clients = known != installedClients_.end() ? known->second : registrations->Clients(c.guid);
      const auto own = clients.find(productCode);
      if (own == clients.end()) continue;
      // Shared with another product, or kept by the new package: stays.
      if (clients.size() > 1 || keptGuids.count(c.guid)) continue;
      std::wstring keyPathFolder = KeyPathFolder(own->second);
      if (keyPathFolder.empty() && dirs_.count(c.directory)) keyPathFolder = dirs_.at(c.directory);
      if (keyPathFolder.empty()) continue;
      for (const FileRow* f : pkg->FilesOf(c.id)) removal.files.push_back(WithSlash(keyPathFolder) + f->name);
      // Components share folders: each is looked at once.
      if (std::find(removal.folders.begin(), removal.folders.end(), keyPathFolder) == removal.folders.end())
        removal.folders.push_back(keyPathFolder);
      for (const RegistryRow& r : pkg->registry)
        if (r.component == c.id && r.hasName)
          removal.values.push_back({r.root, static_cast<bool>(c.attributes & kComponent64Bit), Format(r.key),
                                    Format(r.name), L""});
    }
  });
  return removal;
}

void Session::Plan() {
  if (planned_) return;
  CostFinalize();
  planned_ = true;
  const bool reinstall = EqualsNoCase(Prop(L"REINSTALL"), L"ALL");
  for (const FileRow& f : pkg_->files) {
    if (!components_.count(f.component)) continue;
    const ComponentRow* c = pkg_->FindComponent(f.component);
    if (!c) continue;
    if (componentsBefore_.count(f.component) &&
        (!reinstall || !ReinstallsFile(f, dirs_[c->directory] + f.name)))
      continue;
    installFiles_.push_back({f.id, f.name, dirs_[c->directory], f.size});
  }
  for (const RegistryRow& r : pkg_->registry) {
    if (!components_.count(r.component) || !r.hasName) continue;
    if (componentsBefore_.count(r.component) && !ReinstallsValue(r.root)) continue;
    if (const ComponentRow* c = pkg_->FindComponent(r.component))
      writeValues_.push_back({r.root, static_cast<bool>(c->attributes & kComponent64Bit), Format(r.key),
                              Format(r.name), Format(r.value)});
  }
  if (installed_) {
    std::set<std::wstring> removed;
    for (const auto& c : componentsBefore_)
      if (!components_.count(c)) removed.insert(c);
    ownRemoval_ = PlanRemoval(productCode_, {}, removed);
  }
  if (!uninstall_) {
    for (const UpgradeRow& row : pkg_->upgrades) {
      if (row.attributes & kUpgradeOnlyDetect) continue;
      const std::wstring list = Prop(row.actionProperty);
      for (size_t start = 0; start < list.size();) {
        const size_t semi = list.find(L';', start);
        const std::wstring product =
            list.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
        if (!product.empty() && IsRegistered(product)) upgradeTargets_.push_back(product);
        if (semi == std::wstring::npos) break;
        start = semi + 1;
      }
    }
  }
  executionTotal_ = kRegistrationTicks;
  for (const auto& f : installFiles_) executionTotal_ += f.size;
  executionTotal_ += writeValues_.size() * kTicksPerItem;
  executionTotal_ += (ownRemoval_.files.size() + ownRemoval_.values.size()) * kTicksPerItem;
}

// The products that RemoveExistingProducts removes. `keepShared`: the components
// that this product installs too stay, with their files; otherwise each
// product goes whole, as when it is removed before this one is installed.
std::vector<RemovedProduct> Session::PlanUpgrades(bool keepShared) {
  std::vector<RemovedProduct> removals;
  for (const std::wstring& product : upgradeTargets_) {
    if (!IsRegistered(product)) continue;
    RemovedProduct removal = PlanRemoval(product, keepShared ? components_ : std::set<std::wstring>{}, {});
    if (keepShared)
      std::erase_if(removal.files, [&](const std::wstring& file) {
        return std::any_of(installFiles_.begin(), installFiles_.end(),
                           [&](const FileOp& op) { return winpath::Equal(op.folder + op.name, file); });
      });
    removals.push_back(std::move(removal));
  }
  return removals;
}

void Session::InstallValidate() {
  Plan();
  std::map<wchar_t, std::uint64_t> needed;
  for (const auto& f : installFiles_) needed[winpath::DriveLetter(f.folder)] += f.size;
  for (const auto& [drive, bytes] : needed) {
    const std::wstring root = std::wstring(1, drive) + L":\\";
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) continue;
    if (available.QuadPart < bytes) OutOfDiskSpace(root, bytes, available.QuadPart);
  }
  const auto remaining = static_cast<std::uint64_t>(pkg_->executeSequence.size());
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 0 2: " + std::to_wstring(remaining) + L" 3: 0 4: 1 ");
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 2 2: " + std::to_wstring(remaining) + L" 3: 0 ");
}

}  // namespace winsim::msi

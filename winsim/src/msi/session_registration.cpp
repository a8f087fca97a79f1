// The install engine's registration: the package's registry values, the product's record, and the cached
// copy of the package with its tables.
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "file_changes.h"
#include "install_session.h"
#include "installer_registration.h"
#include "interrupted_install.h"
#include "package.h"
#include "package_tables.h"
#include "registration_writer.h"
#include "step_trap.h"
#include "ui.h"

namespace winsim::msi {

namespace {

namespace fs = std::filesystem;

// Where the engine keeps its cached copies of packages.
constexpr wchar_t kInstallerFolder[] = L"C:\\Windows\\Installer";

// Whether the package at the Windows path is one the engine cached: only those have tables kept beside them.
bool InInstallerFolder(const std::wstring& path) {
  return winpath::Equal(winpath::Parent(path), kInstallerFolder);
}

}  // namespace

// The package at the Windows path: a cached package is read from the tables kept beside it when they are
// those of that very file and of its product's registered package, else it is opened.
std::shared_ptr<const Package> OpenPackage(const std::wstring& path, Messenger& messenger) {
  const fs::path host = files::ResolveHostPath(path);
  if (!InInstallerFolder(path)) return Package::Open(host);
  const std::wstring tables = TablesPath(path);
  if (auto kept = ReadTables(host, files::ResolveHostPath(tables))) {
    const std::wstring product = ToUpper(kept->Property(L"ProductCode"));
    if (IsRegistered(product) &&
        UnpackGuid(AdvertisedValue(product, L"PackageCode").value_or(L"")) == kept->packageCode) {
      messenger.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): The tables of " + path + L" are read from " + tables);
      return kept;
    }
  }
  return Package::Open(host);
}

// Removes a cached package and the tables kept beside it, the tables first: a package left without its
// tables is opened as any other.
void DeleteCachedPackage(const std::wstring& path) {
  if (path.empty()) return;
  if (InInstallerFolder(path)) DeleteFileW(TablesPath(path).c_str());
  DeleteFileW(path.c_str());
}

void Session::RemoveExistingProductsAfterCommit() {
  const std::vector<RemovedProduct> removals = PlanUpgrades(true);
  if (removals.empty()) return;
  std::uint64_t ticks = kRegistrationTicks;
  for (const RemovedProduct& r : removals) ticks += (r.files.size() + r.values.size()) * kTicksPerItem;
  afterCommitChanges_ = NewChanges();
  delayedMoves_.clear();
  StartPhase(ticks);
  RemoveProductFiles(removals, *afterCommitChanges_);
  Report(kRegistrationTicks);
  EndAtTrappedStep();
  registry::Transaction([&] {
    for (const RemovedProduct& u : removals) {
      for (const RegistryOp& op : u.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
      RemoveProductRegistration(u.productCode, u.upgradeCode);
    }
    RecordDelayedMoves();
    ClearInstallInProgress();
  });
  afterCommitChanges_->Commit();
  for (const RemovedProduct& u : removals) DeleteCachedPackage(u.localPackage);
  if (!delayedMoves_.empty()) result_ = ERROR_SUCCESS_REBOOT_REQUIRED;
}

void Session::RegistryActions(bool write) {
  if (!actionsReported_.insert(write ? L"write" : L"remove").second) return;
  if (write) {
    for (const RegistryOp& op : writeValues_) {
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                  L"Key: " + op.key + L", Name: " + op.name + L", Value: " + op.data);
      Report(kTicksPerItem);
    }
  } else {
    for (const RegistryOp& op : ownRemoval_.values) {
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA, L"Key: " + op.key + L", Name: " + op.name);
      Report(kTicksPerItem);
    }
  }
}

void Session::InstallFinalize() {
  if (actionsReported_.count(L"finalized")) return;
  actionsReported_.insert(L"finalized");
  RemoveFiles();
  InstallFiles();
  RegistryActions(true);
  RegistryActions(false);

  ProductRecord record;
  const bool keepProduct = !uninstall_;
  if (keepProduct) {
    record.productCode = productCode_;
    record.upgradeCode = ToUpper(Prop(L"UpgradeCode"));
    record.packageCode = pkg_->packageCode;
    record.name = Prop(L"ProductName");
    record.version = Prop(L"ProductVersion");
    record.publisher = Prop(L"Manufacturer");
    record.language = Prop(L"ProductLanguage");
    record.installLocation = Prop(L"ARPINSTALLLOCATION");
    record.installSource = WithSlash(winpath::Parent(packagePath_));
    record.packageName = winpath::FileName(packagePath_);
    record.is64Bit = pkg_->is64Bit;
    record.systemComponent = !Prop(L"ARPSYSTEMCOMPONENT").empty();
    for (const FeatureRow& f : pkg_->features) {
      ProductRecord::Feature feature{f.id, f.parent, featureLocal_[f.id], L""};
      for (const auto& [fid, cid] : pkg_->featureComponents)
        if (fid == f.id)
          if (const ComponentRow* c = pkg_->FindComponent(cid)) feature.components += PackGuid(c->guid);
      record.features.push_back(std::move(feature));
    }
    for (const ComponentRow& c : pkg_->components)
      if (components_.count(c.id) && !c.guid.empty()) record.components[c.guid] = KeyPath(c);
    record.localPackage = LocalPackage();
    if (CopiesPackage()) {
      if (!packageCopy_.valid()) StartPackageCopy();
      packageCopy_.get();
      KeepTables();
    }
  }
  std::vector<std::wstring> obsoletePackages;
  for (const auto& u : upgraded_) obsoletePackages.push_back(u.localPackage);
  if (uninstall_) obsoletePackages.push_back(ownRemoval_.localPackage);
  if (keepProduct) obsoletePackages.push_back(lostPackage_);

  Report(phaseTotal_ - phaseDone_);  // the registration, and what the plan counted but did not run
  // Nothing sends messages from here on: the registry is held by the transaction, and once it is
  // committed the install can no longer be cancelled.
  EndAtTrappedStep();
  registry::Transaction([&] {
    for (const RemovedProduct& u : upgraded_) {
      for (const RegistryOp& op : u.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
      RemoveProductRegistration(u.productCode, u.upgradeCode);
    }
    for (const RegistryOp& op : ownRemoval_.values) RemoveTableValue(op.root, op.view64, op.key, op.name);
    if (uninstall_) {
      RemoveProductRegistration(productCode_, ToUpper(Prop(L"UpgradeCode")), &installedClients_);
    } else {
      if (installed_)
        RemoveProductRegistration(productCode_, ToUpper(Prop(L"UpgradeCode")), &installedClients_);
      for (const RegistryOp& op : writeValues_) WriteTableValue(op.root, op.view64, op.key, op.name, op.data);
      WriteProductRegistration(record);
    }
    RecordDelayedMoves();
    ClearInstallInProgress();
  });
  committed_ = true;
  changes_->Commit();
  for (const std::wstring& cached : obsoletePackages) DeleteCachedPackage(cached);
  if (!delayedMoves_.empty()) result_ = ERROR_SUCCESS_REBOOT_REQUIRED;
}

// The cached copy of the package that the product keeps: the one it has, else a new one in the installer's
// folder, which this run makes. Decided once.
const std::wstring& Session::LocalPackage() {
  if (!localPackage_) {
    const std::wstring existing =
        installed_ ? InstallPropertyValue(productCode_, L"LocalPackage").value_or(L"") : L"";
    copiesPackage_ = existing.empty() || GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES;
    localPackage_ =
        copiesPackage_ ? std::wstring(kInstallerFolder) + L"\\" + RandomName() + L".msi" : existing;
    if (copiesPackage_) lostPackage_ = existing;
  }
  return *localPackage_;
}

// Copies the package file that was opened and read to its new cached place on a thread of its own, the copy
// journalled first.
void Session::StartPackageCopy() {
  const fs::path cached = files::ResolveHostPath(LocalPackage());
  changes_->CreateFolders(cached.parent_path());
  changes_->Added(cached);
  changes_->Added(files::ResolveHostPath(TablesPath(LocalPackage())));
  packageCopy_ = std::async(std::launch::async, [package = pkg_, cached] { package->CopyTo(cached); });
}

// Keeps the package's tables beside its new cached copy, which is complete. Without them a later run opens
// the copy: a failure is logged and the install goes on.
void Session::KeepTables() {
  const std::wstring tables = TablesPath(LocalPackage());
  try {
    WriteTables(*pkg_, files::ResolveHostPath(LocalPackage()), files::ResolveHostPath(tables));
  } catch (const std::exception& e) {
    msg_.Log(INSTALLLOGMODE_VERBOSE,
             L"MSI (s): The tables are not kept in " + tables + L": " + FromUtf8(e.what()));
  }
}

}  // namespace winsim::msi

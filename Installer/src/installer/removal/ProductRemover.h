// The remover of one earlier edition, the record of each module it removed,
// and the factory that makes the remover of a product id.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <winsim/types.h>

#include "removal/ProductId.h"

namespace remover {

class IProductRemover {
 public:
  struct RemoveModulesResult {
    std::wstring productName;
    std::wstring moduleName;
    std::wstring productCode;
    std::wstring upgradeCode;
    std::wstring version;
  };
  // Called with a module's label before it is removed; false stops the removal.
  using BeforeModule = std::function<bool(const std::wstring&)>;
  // Called after Windows Installer removed a module.
  using AfterModule = std::function<void(const RemoveModulesResult&)>;

  // Whether Windows Installer lists any module of the edition, or a removal
  // of it was started and did not end.
  virtual bool IsInstalled() = 0;
  // A removal of the edition was ended after its modules went: its clean-up is left.
  virtual bool IsCleanUpLeft() = 0;
  virtual std::wstring GetConfigId() = 0;
  // "InstallationID" and the Links "params" of the edition's software key.
  virtual std::wstring GetInstallationId() = 0;
  virtual std::wstring GetLinksParams() = 0;
  // The whole removal, recorded while it runs. A module failing, or left
  // installed, ends it with an exception before anything of the edition is
  // deleted; the record stays.
  virtual void Uninstall(BeforeModule beforeModule, AfterModule afterModule) = 0;
  virtual void StopProgramsAndServices() = 0;
  // Throws std::system_error (the Windows code, WindowsCategory) when a
  // module cannot be uninstalled.
  virtual void RemoveModules(BeforeModule beforeModule, AfterModule afterModule) = 0;
  virtual void RemoveProgId() = 0;
  virtual void RemoveFolders() = 0;
  virtual void RemoveRegistryKeys() = 0;
  virtual void RemoveShortcuts() = 0;

  virtual ~IProductRemover() = default;
};

}  // namespace remover

namespace RemovalTool {

// What a remover is told besides its edition.
struct RemovalSettings {
  // The editions that stay installed: what the removed edition shares with
  // one of them stays too.
  std::set<pdfproducts::ProductID> staying;
  // Told of each program that the removal terminated (its id and image).
  std::function<void(DWORD, const std::wstring&)> programClosed;
};

// The remover of the edition; empty for a value outside 0 ... 10.
std::shared_ptr<remover::IProductRemover> CreateProductRemover(pdfproducts::ProductID id,
                                                               RemovalSettings settings = {});

}  // namespace RemovalTool

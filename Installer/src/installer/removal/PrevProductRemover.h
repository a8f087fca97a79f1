// The finder of installed earlier editions: it searches on a thread of its
// own, keeps the user's choice per found edition and removes the chosen ones
// through their removers, reporting each to analytics.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "removal/ProductId.h"

class IPrevProductRemover {
 public:
  struct ProductInfo {
    bool selected = false;
    // A choice was recorded; until then `selected` means nothing.
    bool selectionSet = false;
  };
  using ProductMap = std::map<pdfproducts::ProductID, ProductInfo>;

  // Starts the search unless it has run or is running.
  virtual void StartGatheringProducts() = 0;
  // HasProducts, GetProducts, SelectProduct and Uninstall wait for a started search.
  virtual bool HasProducts() = 0;
  virtual ProductMap GetProducts() = 0;
  // The user has passed the earlier-edition page (for good).
  virtual void ConfirmSelection() = 0;
  virtual bool IsSelectionConfirmed() = 0;
  // Records the choice for a found edition; another id is ignored.
  virtual void SelectProduct(pdfproducts::ProductID id, bool selected) = 0;
  // Removes the chosen editions, each on its own: a failure ends only its
  // edition, which then stays with everything it shares.
  virtual void Uninstall() = 0;

  virtual ~IPrevProductRemover() = default;
};

// Where the finder reports each edition's removal and each module removed.
class IUpgradeReport {
 public:
  virtual void SetUpgradeInfo(const std::wstring& product, const std::wstring& configId,
                              const std::wstring& installationId, const std::wstring& params,
                              const std::wstring& status) = 0;
  virtual void AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                                       const std::wstring& upgradeCode, const std::wstring& productCode,
                                       const std::wstring& product) = 0;
  virtual ~IUpgradeReport() = default;
};

// Finishes, reporting to the analytics facade, the removals that a run ended
// (killed) after their edition's modules went: the clean-up of each runs
// now, without asking again; what a remaining edition shares stays.
void FinishInterruptedRemovals();

// The process's finder, reporting to the analytics facade.
IPrevProductRemover& GetPrevProductRemover();
// A finder of its own that reports to `report`.
std::unique_ptr<IPrevProductRemover> CreatePrevProductRemover(std::shared_ptr<IUpgradeReport> report);

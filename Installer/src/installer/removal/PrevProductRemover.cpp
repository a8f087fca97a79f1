/*
 * Finds the earlier products on the machine, keeps a choice for each and removes the chosen ones,
 * with a report on each removal. StartGatheringProducts fills the product map on a thread of its
 * own; methods that use the map join that thread first, so they block until the search ends, and
 * find nothing if it was never started. SelectProduct writes the choices under a lock, and
 * Uninstall works from a copy of them. FinishInterrupted needs no search and checks the products
 * itself. Both removal paths go through Remove, which turns exceptions into a status text and a
 * false result.
 */
#include "removal/PrevProductRemover.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <winsim/text.h>

#include "log/Log.h"
#include "removal/ProductRemover.h"
#include "telemetry/StatImpl.h"

namespace {

using pdfproducts::ProductID;

constexpr char kProduct[] = "Quorvel";

// Hands the reports to the StatImpl singleton. The remover knows only the interface, so
// CreatePrevProductRemover can be given another receiver.
class StatReport final : public IUpgradeReport {
 public:
  void SetUpgradeInfo(const std::wstring& product, const std::wstring& configId,
                      const std::wstring& installationId, const std::wstring& params,
                      const std::wstring& status) override {
    TrelisInstaller::StatImpl::Instance().SetUpgradeInfo(product, configId, installationId, params, status);
  }
  void AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                               const std::wstring& upgradeCode, const std::wstring& productCode,
                               const std::wstring& product) override {
    TrelisInstaller::StatImpl::Instance().AppendUninstalledModule(name, version, upgradeCode, productCode,
                                                                  product);
  }
};

// A check that throws is logged and counts as not installed, so one product that cannot be checked
// does not end the search. It also matters on the search thread, where an escaping exception would
// end the process.
bool IsProductInstalled(ProductID id) {
  try {
    const auto remover = RemovalTool::CreateProductRemover(id);
    if (!remover || !remover->IsInstalled()) return false;
    LOG_INST(Debug) << "Product #" << static_cast<int>(id) << " \"" << pdfproducts::GetProductDisplayName(id)
                    << "\" is installed";
    return true;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  } catch (...) {
    LOG_INST(Error) << "Unhandled Critical Error!";
  }
  return false;
}

class PrevProductRemoverImpl final : public IPrevProductRemover {
 public:
  explicit PrevProductRemoverImpl(std::shared_ptr<IUpgradeReport> report) : report_(std::move(report)) {}
  // Destroying a std::thread that is still joinable ends the process, so the search is joined
  // first.
  ~PrevProductRemoverImpl() override { Wait(); }

  void StartGatheringProducts() override {
    LOG_INST(Debug) << "Start gathering previous versions of " << kProduct << " ...";
    std::lock_guard lock(threadMutex_);
    // An object searches once; later calls neither start a second search nor refresh the result.
    if (started_ || products_.load()) return;
    thread_ = std::thread([this] { Gather(); });
    // Set only after the thread exists: if its creation throws, the flag stays false, Wait has
    // nothing to join and a later call can try again.
    started_ = true;
  }

  bool HasProducts() override {
    const auto products = WaitForProducts();
    // No entriesMutex_ is needed here, since entries are neither added nor removed once the search
    // has ended; only their choices change.
    return products && !products->empty();
  }

  ProductMap GetProducts() override {
    const auto products = WaitForProducts();
    if (!products) return {};
    std::lock_guard lock(entriesMutex_);
    return *products;
  }

  // The editions whose clean-up a killed removal left, each removed now.
  void FinishInterrupted() {
    // `left` is complete before `staying` is filled, so an edition with an unfinished removal does
    // not count as one that stays.
    std::set<ProductID> left, staying;
    for (int value = pdfproducts::kFirstProductId; value <= pdfproducts::kLastProductId; ++value) {
      const auto remover = RemovalTool::CreateProductRemover(static_cast<ProductID>(value));
      if (remover && remover->IsCleanUpLeft()) left.insert(static_cast<ProductID>(value));
    }
    if (left.empty()) return;
    for (int value = pdfproducts::kFirstProductId; value <= pdfproducts::kLastProductId; ++value)
      if (!left.contains(static_cast<ProductID>(value)) && IsProductInstalled(static_cast<ProductID>(value)))
        staying.insert(static_cast<ProductID>(value));
    for (const ProductID id : left) {
      LOG_INST(Warning) << "Finishing the interrupted removal of " << pdfproducts::GetProductDisplayName(id);
      // An edition that fails again may still need what it shares, so the ones after it must treat
      // it as staying.
      if (!Remove(id, staying)) staying.insert(id);
    }
  }

  // The flag is only kept for whoever asks; Uninstall does not look at it.
  void ConfirmSelection() override { confirmed_.exchange(true); }
  bool IsSelectionConfirmed() override { return confirmed_.load(); }

  void SelectProduct(ProductID id, bool selected) override {
    const auto products = WaitForProducts();
    if (!products) return;
    std::lock_guard lock(entriesMutex_);
    const auto entry = products->find(id);
    if (entry == products->end()) return;
    entry->second.selected = selected;
    // Tells a product that was deselected from one for which no choice was made; IsChosen wants
    // both flags, so neither of these is removed.
    entry->second.selectionSet = true;
  }

  void Uninstall() override {
    const auto products = WaitForProducts();
    if (!products) return;
    LOG_INST(Debug) << "Uninstalling previous versions of " << kProduct;
    // A copy, so that no lock is held during the long removals and a later SelectProduct does not
    // change this run.
    const ProductMap entries = GetProducts();
    // What a removed edition shares with one that stays, stays.
    std::set<ProductID> staying;
    // Collected in full before the first removal. With A and C chosen and B not, A is removed with
    // B staying; if A fails, C is removed with both A and B staying.
    for (const auto& [id, info] : entries)
      if (!IsChosen(info)) staying.insert(id);
    for (const auto& [id, info] : entries) {
      const std::string name = pdfproducts::GetProductDisplayName(id);
      if (!IsChosen(info)) {
        LOG_INST(Warning) << "Skip uninstall of " << name;
        continue;
      }
      if (!Remove(id, staying)) staying.insert(id);
    }
  }

 private:
  static bool IsChosen(const ProductInfo& info) { return info.selectionSet && info.selected; }

  void Gather() {
    LOG_INST(Debug) << "Gathering previous versions of " << kProduct << " ...";
    auto products = std::make_shared<ProductMap>();
    for (int value = pdfproducts::kFirstProductId; value <= pdfproducts::kLastProductId; ++value)
      if (IsProductInstalled(static_cast<ProductID>(value)))
        products->emplace(static_cast<ProductID>(value), ProductInfo{});
    // The map is published only when complete; until then the pointer is null.
    products_.store(products);
  }

  // Joins the search once, whichever thread asks first.
  void Wait() {
    {
      // The lock is released before the join, so that a call of StartGatheringProducts does not
      // have to wait for the whole search.
      std::lock_guard lock(threadMutex_);
      if (!started_) return;
    }
    // A thread can be joined only once. Callers that arrive during the join wait in call_once
    // until it is done, so they see the finished map too.
    std::call_once(joined_, [this] { thread_.join(); });
  }

  std::shared_ptr<ProductMap> WaitForProducts() {
    Wait();
    return products_.load();
  }

  // Removes one edition and reports it; false when its removal failed.
  bool Remove(ProductID id, const std::set<ProductID>& staying) {
    const std::string name = pdfproducts::GetProductDisplayName(id);
    const std::wstring product = winsim::FromUtf8(name);
    LOG_INST(Debug) << "Uninstalling " << name;
    // Declared outside the try block so that a failure still reports the ids read up to then; the
    // catch blocks replace the status with the error text.
    std::wstring configId, installationId, linksParams, status = L"uninstall";
    bool removed = false;
    try {
      RemovalTool::RemovalSettings settings{staying, [name](DWORD processId, const std::wstring& image) {
                                              LOG_INST(Warning) << "Terminated " << image << " (process "
                                                                << processId << ") of " << name;
                                            }};
      auto remover = RemovalTool::CreateProductRemover(id, std::move(settings));
      if (!remover) throw std::runtime_error("Failed to create ProductRemover for " + name);
      // The three values are read before Uninstall, which may remove the place they are stored in.
      configId = remover->GetConfigId();
      installationId = remover->GetInstallationId();
      linksParams = remover->GetLinksParams();
      remover->Uninstall(
          [name](const std::wstring& module) {
            LOG_INST(Debug) << "Uninstalling " << name << " module: " << module;
            // True lets every module go ahead; the removal is not stopped between modules from
            // here.
            return true;
          },
          [this, name, product](const remover::IProductRemover::RemoveModulesResult& result) {
            LOG_INST(Debug) << "Uninstalled " << name << " module: " << winsim::ToUtf8(result.moduleName);
            report_->AppendUninstalledModule(result.moduleName, result.version, result.upgradeCode,
                                             result.productCode, product);
          });
      LOG_INST(Debug) << "Uninstalled " << name;
      removed = true;
    } catch (const std::exception& e) {
      status = winsim::FromUtf8(e.what());
      LOG_INST(Error) << e.what();
    } catch (...) {
      status = L"Unhandled Critical Error!";
      LOG_INST(Error) << "Unhandled Critical Error!";
    }
    // Runs after success and failure alike. Modules that went before a failure have already been
    // reported one by one through the callback above.
    report_->SetUpgradeInfo(product, configId, installationId, linksParams, status);
    return removed;
  }

  std::mutex threadMutex_;
  bool started_ = false;
  std::thread thread_;
  std::once_flag joined_;
  std::atomic<std::shared_ptr<ProductMap>> products_;
  // The entries' choices: set on the GUI thread, read by the removal.
  std::mutex entriesMutex_;
  std::atomic<bool> confirmed_{false};
  std::shared_ptr<IUpgradeReport> report_;
};

}  // namespace

void FinishInterruptedRemovals() {
  try {
    // A temporary object does the work; it starts no search thread, so its destructor has nothing
    // to join.
    PrevProductRemoverImpl(std::make_shared<StatReport>()).FinishInterrupted();
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

IPrevProductRemover& GetPrevProductRemover() {
  // Built on the first call, which the language makes safe across threads, and then shared by all
  // callers, with its one search and its choices.
  static PrevProductRemoverImpl finder(std::make_shared<StatReport>());
  return finder;
}

// Gives the caller an instance with its own search and choices, apart from the shared one. The
// report must not be null, as Remove calls it unchecked.
std::unique_ptr<IPrevProductRemover> CreatePrevProductRemover(std::shared_ptr<IUpgradeReport> report) {
  return std::make_unique<PrevProductRemoverImpl>(std::move(report));
}

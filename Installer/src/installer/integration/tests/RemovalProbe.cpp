// With "--remove-registration" it starts as the installer does (its log, its
// options) and removes the product's registration as the last uninstall does.
// Run with "/UnregServer" or "/CleanupTempFolder" it only ends, as the
// installer copy it stands in for would.
//
// With "--remove ID,ID..." it removes those of the found earlier editions
// (product ids 0 to 10) as the installation does, without pages, and prints
// the editions found and the analytics calls of the removal as JSON.
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include <winsim/cmdline.h>
#include <winsim/environment.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "folders/ProductFolders.h"
#include "integration/ProgramsAndFeatures.h"
#include "log/Log.h"
#include "log/LogStartup.h"
#include "removal/PrevProductRemover.h"

namespace {

using pdfproducts::ProductID;

// The analytics calls of a removal, in calling order.
class JsonReport : public IUpgradeReport {
 public:
  void SetUpgradeInfo(const std::wstring& product, const std::wstring& configId,
                      const std::wstring& installationId, const std::wstring& params,
                      const std::wstring& status) override {
    calls_.push_back({{"call", "SetUpgradeInfo"},
                      {"product", winsim::ToUtf8(product)},
                      {"configId", winsim::ToUtf8(configId)},
                      {"installationId", winsim::ToUtf8(installationId)},
                      {"params", winsim::ToUtf8(params)},
                      {"status", winsim::ToUtf8(status)}});
  }
  void AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                               const std::wstring& upgradeCode, const std::wstring& productCode,
                               const std::wstring& product) override {
    calls_.push_back({{"call", "AppendUninstalledModule"},
                      {"name", winsim::ToUtf8(name)},
                      {"version", winsim::ToUtf8(version)},
                      {"upgradeCode", winsim::ToUtf8(upgradeCode)},
                      {"productCode", winsim::ToUtf8(productCode)},
                      {"product", winsim::ToUtf8(product)}});
  }
  const nlohmann::ordered_json& Calls() const { return calls_; }

 private:
  nlohmann::ordered_json calls_ = nlohmann::ordered_json::array();
};

// "10,7": product ids in decimal, separated by commas; false for anything else.
bool ParseIds(const std::wstring& text, std::set<ProductID>& ids) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(L',', start), text.size());
    const std::wstring part = text.substr(start, end - start);
    if (part.empty() || part.size() > 2 || part.find_first_not_of(L"0123456789") != std::wstring::npos)
      return false;
    const int value = std::stoi(part);
    if (value < pdfproducts::kFirstProductId || value > pdfproducts::kLastProductId) return false;
    ids.insert(static_cast<ProductID>(value));
    start = end + 1;
  }
  return true;
}

int RemoveEditions(const std::set<ProductID>& chosen) {
  const auto report = std::make_shared<JsonReport>();
  const auto finder = CreatePrevProductRemover(report);
  finder->StartGatheringProducts();
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  for (const auto& [id, info] : finder->GetProducts()) {
    found.push_back(static_cast<int>(id));
    finder->SelectProduct(id, chosen.contains(id));
  }
  finder->ConfirmSelection();
  finder->Uninstall();
  std::cout << nlohmann::ordered_json{{"found", found}, {"analytics", report->Calls()}}.dump() << std::endl;
  return 0;
}

constexpr const char* kUsage =
    "usage: RemovalProbe.exe --remove-registration   remove the product's registration as the last uninstall "
    "does\n"
    "       RemovalProbe.exe --remove ID[,ID...]      remove earlier editions (product ids 0 to 10), print "
    "what "
    "was done as JSON\n";

}  // namespace

int main() {
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.HasParam(L"/UnregServer") || commandLine.HasParam(L"/CleanupTempFolder")) return 0;
  const auto arguments = winsim::cmdline::Split(GetCommandLineW());
  const std::wstring verb = arguments.size() >= 2 ? arguments[1] : L"";
  if (arguments.size() == 2 && (verb == L"--help" || verb == L"-h" || verb == L"/?" || verb == L"-?")) {
    std::cout << kUsage;
    return 0;
  }
  std::set<ProductID> chosen;
  if (verb == L"--remove" && arguments.size() == 3 && ParseIds(arguments[2], chosen)) {
    Log::StartLogging(TrelisInstaller::GetLogDir());
    const int code = RemoveEditions(chosen);
    Log::GetLogger().reset();
    return code;
  }
  if (verb == L"--remove-registration" && arguments.size() == 2) {
    Log::StartLogging(TrelisInstaller::GetLogDir());
    LOG_INST(Info) << "removal probe";
    TrelisInstaller::RemoveApplication();
    Log::GetLogger().reset();
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

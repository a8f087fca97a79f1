// The options report: what the user chose (modules, integrations, each
// module's Windows Installer properties, the option flags), sent once per run
// to analytics as items of the optionsInfo event, and its display text.
#include <winsim/text.h>

#include "log/Log.h"
#include "options/IOptionsRecorder.h"
#include "options/OptionsImpl.h"
#include "settings/FeatureBits.h"

namespace TrelisInstaller::Options {
namespace {

using namespace Feature;

std::atomic<bool> g_optionsReported{false};
std::atomic<std::shared_ptr<IOptionsRecorder>> g_recorder;

// A feature of the Create module counts in either edition of Office: the
// 32-bit edition's bit, or the same bit moved up by eight for the 64-bit one.
bool HasEitherEdition(FeatureBits available, FeatureBits bit) {
  return (available & (bit | bit << 8)) != 0;
}

void ReportOptionsThrd(ModulePropertyMaps properties, IOptions* options,
                       std::shared_ptr<IOptionsRecorder> analytics) {
  try {
    analytics->ResetOptions();
    for (const auto& name : GetSelectedOptionNames(*options))
      analytics->AddOptionItemInfo(1, winsim::ToUtf8(name), "");
    for (const auto& [module, map] : properties) {
      for (const auto& [name, value] : map) {
        if (name == L"INSTALLLEVEL" || name == L"ENABLE_FIREFOX_PREVIEW") continue;
        analytics->AddOptionItemInfo(2, winsim::ToUtf8(name), winsim::ToUtf8(value));
      }
    }
    const std::uint32_t flags = options->GetOptionFlags();
    for (std::uint32_t bit = 2; bit <= 1024; bit <<= 1)
      analytics->AddOptionItemInfo(0, OptionFlagName(bit), (flags & bit) ? "1" : "0");
  } catch (const std::exception& e) {
    LOG_INST(Warning) << "Failed to report options: " << e.what();
  }
}

}  // namespace

void SetOptionsRecorder(std::shared_ptr<IOptionsRecorder> recorder) {
  g_recorder.store(std::move(recorder));
}

std::set<std::wstring> GetSelectedOptionNames(IOptions& options) {
  // The names are ASCII, so the set's order is that of their UTF-16 code units.
  std::set<std::wstring> names = GetModuleNames(options.GetModules());
  const FeatureBits selected = options.GetMainModuleFeatures();
  const FeatureBits availableMain = options.GetAvailableFeaturesOfMainModule();
  const FeatureBits availableCreate = options.GetAvailableFeaturesOfCreateModule();
  const auto has = [selected](FeatureBits bits) { return (selected & bits) == bits; };

  if (has(WordAddIn)) names.insert(L"Previewer Word");
  if (has(ExcelAddIn)) names.insert(L"Previewer Excel");
  if (has(PowerPointAddIn)) names.insert(L"Previewer PowerPoint");
  if (has(PublisherAddIn)) names.insert(L"Previewer Publisher");
  if (has(InternetExplorer)) names.insert(L"Previewer Ie");
  if (has(Firefox) && (availableCreate & (Firefox | FirefoxSecondForm))) names.insert(L"Previewer Firefox");
  if (has(ExplorerPreview)) names.insert(L"Previewer Shell");
  if (has(ContextMenu)) names.insert(L"Shell Context Menu");
  if (has(Thumbnail)) names.insert(L"Shell Thumbnail");
  if (has(Convert)) names.insert(L"Convert Module");
  if (has(Create)) names.insert(L"Create Module");
  if (has(Create | BrowserGroup)) {
    names.insert(L"Browsers Integration");
    if (has(InternetExplorer)) names.insert(L"Tessel Ie");
    if (has(Firefox) && (availableMain & (Firefox | FirefoxSecondForm))) names.insert(L"Tessel Firefox");
  }
  if (has(Create | OfficeGroup)) {
    // The name of the Office integration as a whole.
    names.insert(L"Microsoft Word");
    const struct {
      FeatureBits bit;
      const wchar_t* name;
    } addIns[] = {{WordAddIn, L"Tessel Word"},
                  {ExcelAddIn, L"Tessel Excel"},
                  {PowerPointAddIn, L"Tessel PowerPoint"},
                  {PublisherAddIn, L"Tessel Publisher"},
                  {OutlookAddIn, L"Tessel Outlook"}};
    for (const auto& addIn : addIns)
      if (has(addIn.bit) && HasEitherEdition(availableCreate, addIn.bit)) names.insert(addIn.name);
  }
  return names;
}

std::wstring OptionsImpl::GetSelectionText() {
  std::wstring text;
  for (const auto& name : GetSelectedOptionNames(*this)) text += name + L";";
  for (const auto& [module, map] : GetModulesMsiProperties())
    for (const auto& [name, value] : map)
      if (value == L"1") text += name + L";";
  return text;
}

void OptionsImpl::ReportOptions() {
  // The first call uses up the report, whatever the kind of run.
  if (g_optionsReported.exchange(true)) return;
  const ExtraMode_t mode = GetExtraMode();
  if (mode != ExtraMode_t::Plain && mode != ExtraMode_t::Install && mode != ExtraMode_t::Modify) return;
  std::shared_ptr<IOptionsRecorder> recorder = g_recorder.load();
  if (!recorder) return;
  ModulePropertyMaps properties = GetModulesMsiProperties();
  std::lock_guard lock(lock_);
  reportThread_ =
      std::make_unique<std::thread>(ReportOptionsThrd, std::move(properties), this, std::move(recorder));
}

}  // namespace TrelisInstaller::Options

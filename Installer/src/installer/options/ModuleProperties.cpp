// The Windows Installer properties and features of each module: the
// ADDLOCAL list of the main module, the features this machine can use, the
// features of an installed main module, the feature-to-module map, the
// named properties and the feature states.
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <winsim/module.h>
#include <winsim/text.h>

#include "config/JsonText.h"
#include "config/ModulesInfo.h"
#include "config/ResourceReader.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "office/OfficeDetector.h"
#include "options/OptionsImpl.h"
#include "proc/ProcUtil.h"
#include "registry/RegistryWrapper.h"
#include "settings/FeatureBits.h"
#include "settings/OptionFlag.h"

namespace TrelisInstaller::Options {
namespace {

using namespace Feature;

constexpr wchar_t kInternetExplorerKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer";
constexpr wchar_t kFirefoxKey[] = L"SOFTWARE\\Mozilla\\Mozilla Firefox";

// Internet Explorer 6 or later: the first character of "Version" (so 11.0 does not count).
bool IsInternetExplorerVersion(const std::wstring& version) {
  // An empty text is turned down before version[0] is read, so a caller may pass the string it
  // started with when no value was loaded.
  return !version.empty() && version[0] >= L'6';
}

// Firefox 3 or later: the number before the first dot of "CurrentVersion".
// A text without a leading number throws.
bool IsFirefoxVersion(const std::wstring& version) {
  // Without a dot, find gives npos and substr keeps the whole text: "52" and "52.0.1" both leave
  // "52".
  const std::wstring major = version.substr(0, version.find(L'.'));
  wchar_t* end = nullptr;
  const long number = std::wcstol(major.c_str(), &end, 10);
  // wcstol leaves end at the start when it converted no digit, which tells "abc" or an empty text
  // from a real 0. Both callers of DetectFirefox catch the exception and log it as a warning.
  if (end == major.c_str()) throw std::invalid_argument("Firefox CurrentVersion is not a number");
  return number >= 3;
}

// 0x40 for Firefox in the installer's own registry view, else 0x2000 for one
// in the 64-bit view of a 64-bit Windows.
FeatureBits DetectFirefox() {
  std::wstring version;
  // A version found in this view settles the answer: one below 3 returns 0 without a look at the
  // 64-bit view. One call therefore reports at most one of the two Firefox forms.
  if (RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, kFirefoxKey, L"CurrentVersion")) {
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, kFirefoxKey, L"CurrentVersion", version);
    return IsFirefoxVersion(version) ? Firefox : 0;
  }
  if (Is64BitOS() && RegistryWrapper::ValueExistEx(HKEY_LOCAL_MACHINE, kFirefoxKey, L"CurrentVersion",
                                                   WinCommon::Registry::Key64)) {
    RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, kFirefoxKey, L"CurrentVersion", version,
                                  WinCommon::Registry::Key64);
    return IsFirefoxVersion(version) ? FirefoxSecondForm : 0;
  }
  return 0;
}

}  // namespace

FeatureBits OptionsImpl::GetAvailableFeaturesOfMainModule() {
  // The first caller runs the detection and callers that arrive meanwhile wait for it. Afterwards
  // the field is no longer written here, so it is returned without lock_. The thread started in
  // FinalConstruct normally makes this call first.
  std::call_once(mainFeaturesOnce_, [this] {
    // These two bits depend on no other program, so they are reported even when the detection
    // below fails. Both browsers share one try block: an exception while reading the Internet
    // Explorer version skips Firefox too.
    FeatureBits bits = ExplorerPreview | Thumbnail;
    try {
      std::wstring version;
      RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, kInternetExplorerKey, L"Version", version);
      if (IsInternetExplorerVersion(version)) bits |= InternetExplorer;
      bits |= DetectFirefox();
    } catch (const std::exception& e) {
      LOG_INST(Warning) << e.what();
    }
    availableMainFeatures_ = bits;
  });
  return availableMainFeatures_;
}

FeatureBits OptionsImpl::GetAvailableFeaturesOfCreateModule() {
  // Runs once, like the main module's detection, but asks Office and each browser in a try block
  // of its own, so that one failure costs only its own bits.
  std::call_once(createFeaturesOnce_, [this] {
    FeatureBits bits = Create | BrowserGroup | 0x2000000 | OfficeGroup;
    try {
      // Outlook, Word, Excel, PowerPoint, Publisher by their detector ids, with
      // the bits of their 32-bit and 64-bit editions.
      const struct {
        int application;
        FeatureBits x86, x64;
      } kApplications[] = {{1, WordAddIn, 0x100},
                           {2, ExcelAddIn, 0x200},
                           {3, PowerPointAddIn, 0x400},
                           {4, PublisherAddIn, 0x800},
                           {0, OutlookAddIn, 0x1000}};
      // The break leaves only the versionKind loop: the first kind found sets the bit and the
      // other bitness is still asked. With Word found in both editions, bits gains WordAddIn and
      // 0x100.
      for (const auto& application : kApplications) {
        for (const int bitness : {0, 1}) {
          for (const int versionKind : {0, 1, 2, 4, 3}) {
            if (OfficeDetector::IsInstalled(application.application, versionKind, bitness)) {
              bits |= bitness == 0 ? application.x86 : application.x64;
              break;
            }
          }
        }
      }
    } catch (const std::exception& e) {
      // What was found so far stays: the browsers are still asked.
      LOG_INST(Warning) << "Office detection failed: " << e.what();
    }
    try {
      std::wstring version;
      // The installer's own registry view goes first and the 64-bit view is asked only when the
      // value is missing there. If neither has it, version stays empty and the bit stays off.
      if (RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, kInternetExplorerKey, L"Version")) {
        RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, kInternetExplorerKey, L"Version", version);
      } else if (Is64BitOS() && RegistryWrapper::ValueExistEx(HKEY_LOCAL_MACHINE, kInternetExplorerKey,
                                                              L"Version", WinCommon::Registry::Key64)) {
        RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, kInternetExplorerKey, L"Version", version,
                                      WinCommon::Registry::Key64);
      }
      if (IsInternetExplorerVersion(version)) bits |= InternetExplorer;
    } catch (const std::exception& e) {
      LOG_INST(Warning) << e.what();
    }
    try {
      bits |= DetectFirefox();
    } catch (const std::exception& e) {
      LOG_INST(Warning) << e.what();
    }
    availableCreateFeatures_ = bits;
  });
  return availableCreateFeatures_;
}

// Merges the common properties with those of the module. For any module but the main one that is
// the whole result; for the main one it goes on to build ADDLOCAL from the chosen features, the
// programs found on this machine and the features the package holds.
PropertyMap OptionsImpl::GetMsiPropertiesForModule(const std::wstring& moduleName,
                                                   const std::set<std::wstring>& packageFeatures) {
  PropertyMap result;
  FeatureBits S = 0;
  std::uint32_t optionFlags = 0;
  {
    std::lock_guard lock(lock_);
    // The common properties go in first and insert leaves existing keys alone, so a common
    // property wins over a module's own of the same name. Features and flags are copied here
    // because the detection calls further down may wait for the feature thread, which must not
    // happen under lock_.
    result = commonProperties_;
    if (const auto own = moduleProperties_.find(moduleName); own != moduleProperties_.end())
      result.insert(own->second.begin(), own->second.end());
    if (moduleName != GetMainModuleName()) return result;
    // operator[] adds an entry of 0 when the main module has none yet, which reads as no feature
    // chosen.
    S = moduleFeatures_[GetMainModuleName()];
    optionFlags = optionFlags_;
  }
  const bool x64 = Is64BitOS();
  // Windows Installer fails on an ADDLOCAL that names a feature the package lacks, so names go
  // through add, which checks packageFeatures. A bare append skips that check: product_feature,
  // browsers_feature and, on 64-bit Windows, feature_x86 and browsers_feature_x86 are listed
  // whatever the set holds, so a main package has to contain them.
  const auto has = [&packageFeatures](const wchar_t* name) { return packageFeatures.count(name) != 0; };
  std::wstring list;
  const auto append = [&list](const wchar_t* name) { list += std::wstring(name) + L","; };
  const auto add = [&](const wchar_t* name) {
    if (has(name)) append(name);
  };

  if (S & InternetExplorer) add(x64 ? L"viewer_ie_feature_x86" : L"viewer_ie_feature");
  // S is what was chosen, M and K are what the machine can use. The Firefox viewer below follows M
  // alone, while the Internet Explorer viewer above follows S.
  const FeatureBits M = GetAvailableFeaturesOfMainModule();
  const FeatureBits K = GetAvailableFeaturesOfCreateModule();
  if (M & Firefox) {
    if (!x64) {
      add(L"viewer_firefox_feature");
    } else if ((M & FirefoxSecondForm) && has(L"viewer_firefox_feature")) {
      append(L"viewer_firefox_feature");
    } else {
      add(L"browsers_previewers_feature_x86");
      add(L"viewer_firefox_feature_x86");
    }
  }
  if (S & ExplorerPreview) {
    // On 64-bit Windows the x86 preview handler is added only when a 32-bit Outlook was found,
    // which K shows as OutlookAddIn; a 64-bit Outlook sets 0x1000 instead.
    if (x64 && (K & OutlookAddIn)) add(L"viewer_preview_handler_feature_x86");
    add(L"viewer_preview_handler_feature");
  }
  if (S & ContextMenu) add(L"context_menu_feature");
  if (S & Thumbnail) add(L"viewer_thumbnail_handler_feature");
  if (S & Convert) add(L"convert_feature");
  if (S & Create) add(L"create_feature");
  append(L"product_feature");

  // A keeps what is both chosen and found. K holds OfficeGroup on every machine, so the group test
  // below depends only on the choice: with the group chosen and no Office application found,
  // msoffice_feature is listed without any add-in under it.
  const FeatureBits A = K & S;
  // The order of both arrays is the bit order: index i stands for bit 1 << i. With bits 0x1 and
  // 0x4 in A, word_feature and powerpoint_feature are added. Moving an entry would install the
  // add-in of another application.
  const wchar_t* const kOffice[] = {L"word_feature", L"excel_feature", L"powerpoint_feature",
                                    L"publisher_feature", L"outlook_feature"};
  const wchar_t* const kOfficeX86[] = {L"word_feature_x86", L"excel_feature_x86", L"powerpoint_feature_x86",
                                       L"publisher_feature_x86", L"outlook_feature_x86"};
  if ((A & OfficeGroup) && has(L"msoffice_feature")) {
    append(L"msoffice_feature");
    for (int i = 0; i < 5; ++i)
      if (A & (1u << i)) add(kOffice[i]);
  }
  append(L"browsers_feature");
  if (S & InternetExplorer) add(L"ie_feature");
  if (x64) {
    // A cannot be used for the single add-ins here, since its low bits tell of 32-bit
    // applications. The choice is still read from the low bit of S, but the find from the bit
    // eight places higher in K: for i = 1, S & 0x2 and K & 0x200 together add excel_feature.
    if ((A & OfficeGroup) && has(L"msoffice_feature")) {
      append(L"msoffice_feature");
      // The 64-bit add-ins follow the 64-bit Office applications (bits 0x100 up).
      for (int i = 0; i < 5; ++i)
        if ((S & (1u << i)) && (K & (0x100u << i))) add(kOffice[i]);
    }
    append(L"feature_x86");
    // The x86 add-ins go by A again, so each needs the 32-bit edition of its application.
    if ((A & OfficeGroup) && has(L"msoffice_feature_x86")) {
      append(L"msoffice_feature_x86");
      for (int i = 0; i < 5; ++i)
        if (A & (1u << i)) add(kOfficeX86[i]);
    }
    append(L"browsers_feature_x86");
    if (S & InternetExplorer) add(L"ie_feature_x86");
  }
  // Either form of Firefox brings firefox_feature, but the x86 feature needs the one found in the
  // installer's own registry view.
  if (S & (Firefox | FirefoxSecondForm)) {
    if (K & (Firefox | FirefoxSecondForm)) add(L"firefox_feature");
    if (K & Firefox) add(L"firefox_feature_x86");
  }
  // Each append ends in a comma, so the last name is added by hand to close the list. With nothing
  // chosen and no Firefox, 64-bit Windows gets
  // "product_feature,browsers_feature,feature_x86,browsers_feature_x86,plugin_feature".
  list += L"plugin_feature";
  // emplace keeps an ADDLOCAL that already came with the common or module properties; the list
  // built here is then dropped.
  result.emplace(L"ADDLOCAL", list);

  // The property is set only outside both update modes and when the main module is up to date, so
  // an update does not take over the file associations by itself. The flag comes from the copy
  // made under lock_.
  const ExtraMode_t mode = GetExtraMode();
  if (IsMainModuleUpToDate() && mode != ExtraMode_t::Update && mode != ExtraMode_t::AutoUpdate &&
      (optionFlags & SetAsDefault))
    result.emplace(L"SET_AS_DEFAULT_APPLICATION", L"1");
  return result;
}

// Rebuilds the main module's feature bits from what Windows Installer reports for the x86 and x64
// products. With neither product installed it returns early and leaves the stored bits as the
// settings made them; otherwise it replaces them as a whole.
void OptionsImpl::ReadInstalledMainModuleFeatures() {
  const ModuleInfo& main = GetModulesInfo().at(tavr::Main);
  const MsiProduct x86(main.x86UpgradeCode, true);
  const MsiProduct x64(main.x64UpgradeCode, true);
  if (x86.GetProductCode().empty() && x64.GetProductCode().empty()) return;
  // A feature is installed in either product; its _x86 form counts in the 64-bit product.
  const auto installed = [&](const std::wstring& name, bool x86FormToo = false) {
    return x86.IsFeatureInstalled(name) || x64.IsFeatureInstalled(name) ||
           (x86FormToo && x64.IsFeatureInstalled(name + L"_x86"));
  };
  FeatureBits bits = 0;
  // The Office and browser features count only under an installed create_feature. The viewer
  // features further down are asked in any case and set the same browser bits, so InternetExplorer
  // may come from either side.
  if (installed(L"create_feature")) {
    if (installed(L"msoffice_feature", true)) {
      // This value and the one in the else branch differ only by 0x4000000, which is therefore set
      // only with msoffice_feature installed.
      bits = 0x6800000;
      const wchar_t* const kAddIns[] = {L"word_feature", L"excel_feature", L"powerpoint_feature",
                                        L"publisher_feature", L"outlook_feature"};
      // The same bit order as in GetMsiPropertiesForModule: an installed publisher_feature, i = 3,
      // sets 0x8. An x86 add-in of the 64-bit product sets that low bit as well.
      for (int i = 0; i < 5; ++i)
        if (installed(kAddIns[i], true)) bits |= 1u << i;
    } else {
      bits = 0x2800000;
    }
    if (installed(L"browsers_feature", true)) {
      bits |= BrowserGroup;
      if (installed(L"firefox_feature")) bits |= Firefox;
      if (installed(L"ie_feature") || installed(L"ie_feature_x86")) bits |= InternetExplorer;
    }
  }
  if (installed(L"viewer_ie_feature", true)) bits |= InternetExplorer;
  if (installed(L"viewer_firefox_feature", true)) bits |= Firefox;
  if (installed(L"viewer_preview_handler_feature") || installed(L"viewer_preview_handler_feature_x86"))
    bits |= ExplorerPreview;
  if (installed(L"context_menu_feature")) bits |= ContextMenu;
  if (installed(L"viewer_thumbnail_handler_feature")) bits |= Thumbnail;
  if (installed(L"convert_feature")) bits |= Convert;
  // The lock is taken only to store the result, so the product queries above do not hold up other
  // threads.
  std::lock_guard lock(lock_);
  moduleFeatures_[GetMainModuleName()] = bits;
}

// ReadInstalledMainModuleFeatures takes lock_ itself, so it runs before the lock here. The order
// matters in another way too: the drive properties are worked out from the bits it has just
// stored.
void OptionsImpl::InitMainModuleFeatures() {
  ReadInstalledMainModuleFeatures();
  std::lock_guard lock(lock_);
  const FeatureBits main = moduleFeatures_[GetMainModuleName()];
  settings_.GetDriveProperties(moduleProperties_[GetMainModuleName()], main);
}

FeatureBits OptionsImpl::GetMainModuleFeatures() {
  std::lock_guard lock(lock_);
  return moduleFeatures_[GetMainModuleName()];
}

void OptionsImpl::SetMainModuleFeatures(FeatureBits features) {
  std::lock_guard lock(lock_);
  moduleFeatures_[GetMainModuleName()] = features;
}

// Looks a feature up in the JSON map of features to modules. The result is empty for an unknown
// feature, for an entry that is not a string and after any exception, which is logged; callers
// then fall back on the feature's own name.
std::string OptionsImpl::FindParentModule(const std::string& feature) {
  static std::mutex mapLock;
  static std::string map;
  try {
    std::string text;
    {
      std::lock_guard lock(mapLock);
      // The text is read from the running executable and kept for later calls. An empty text is
      // not taken as loaded, so the next call reads again. Parsing works on a copy, outside
      // mapLock.
      if (map.empty()) map = GetFeatureModuleMap(GetModuleHandleW(nullptr));
      text = map;
    }
    const nlohmann::json parsed = ParseJson(text);
    if (parsed.is_object()) {
      const auto found = parsed.find(feature);
      if (found != parsed.end() && found->is_string()) return found->get<std::string>();
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
  return {};
}

// A name without a parent in the map may be a module's name itself, so it is lower-cased and
// compared. A parent taken from the map is compared as written and has to match the configured
// name exactly.
tavr::ModulesConfiguration OptionsImpl::GetModuleOfFeature(const std::wstring& name) {
  const std::string parent = FindParentModule(winsim::ToUtf8(name));
  std::wstring module;
  if (!parent.empty()) {
    module = winsim::FromUtf8(parent);
  } else {
    for (const wchar_t c : name) module += static_cast<wchar_t>(std::towlower(c));
  }
  for (const tavr::ModulesConfiguration id : {tavr::Main, tavr::Edit, tavr::OCR})
    if (GetModulesInfo().at(id).name == module) return id;
  return tavr::None;
}

// Splits the text at line ends, blanks and commas and joins the modules of all tokens. Without map
// entries for these names, "edit, OCR" gives Edit | OCR. A repeated name changes nothing and an
// unknown one adds nothing.
tavr::ModulesConfiguration OptionsImpl::GetModulesOfFeatures(const std::string& text) {
  unsigned modules = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string token;
    const auto take = [&] {
      // Two separators in a row, as in ", ", call this with nothing collected.
      if (token.empty()) return;
      std::string module = FindParentModule(token);
      if (module.empty()) module = token;
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which the bytes of non-ASCII UTF-8 text can be.
      for (char& c : module) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (module == "main") modules |= tavr::Main;
      if (module == "edit") modules |= tavr::Edit;
      if (module == "ocr") modules |= tavr::OCR;
      token.clear();
    };
    for (const char c : line) {
      if (c == ' ' || c == ',') {
        take();
      } else {
        token += c;
      }
    }
    // No separator follows the last token of a line, so it is taken here.
    take();
  }
  return static_cast<tavr::ModulesConfiguration>(modules);
}

void OptionsImpl::SetFeatureState(const std::wstring& feature, int state) {
  std::lock_guard lock(lock_);
  featureStates_[feature] = state;
}

// The result is -1 for a feature whose state was never set, so -1 should not be stored as a state.
int OptionsImpl::GetFeatureState(const std::wstring& feature) const {
  std::lock_guard lock(lock_);
  const auto found = featureStates_.find(feature);
  return found == featureStates_.end() ? -1 : found->second;
}

// Adds up the states stored under the names of the given modules. A module without a state counts
// as 0 here, not as the -1 of GetFeatureState: states of 60 for Main and none for Edit give 60.
int OptionsImpl::GetFeatureStates(tavr::ModulesConfiguration modules) const {
  std::lock_guard lock(lock_);
  int sum = 0;
  for (const tavr::ModulesConfiguration id : {tavr::Main, tavr::Edit, tavr::OCR}) {
    if (!(modules & id)) continue;
    const auto found = featureStates_.find(GetModulesInfo().at(id).name);
    if (found != featureStates_.end()) sum += found->second;
  }
  return sum;
}

// Named properties are a store of their own: GetMsiPropertiesForModule does not read them, so a
// value set here does not reach the package through it.
void OptionsImpl::SetProperty(const std::wstring& name, const std::wstring& value) {
  std::lock_guard lock(lock_);
  namedProperties_[name] = value;
}

// A missing property and one stored as an empty text both come back empty.
std::wstring OptionsImpl::GetProperty(const std::wstring& name) const {
  std::lock_guard lock(lock_);
  const auto found = namedProperties_.find(name);
  return found == namedProperties_.end() ? std::wstring() : found->second;
}

void OptionsImpl::RemoveProperty(const std::wstring& name) {
  std::lock_guard lock(lock_);
  namedProperties_.erase(name);
}

void OptionsImpl::ClearProperties() {
  std::lock_guard lock(lock_);
  namedProperties_.clear();
}

std::size_t OptionsImpl::GetPropertyCount() const {
  std::lock_guard lock(lock_);
  return namedProperties_.size();
}

}  // namespace TrelisInstaller::Options

/*
 * Carries choices between Options::OptionsImpl and a page of nested option elements. ShowModules,
 * ShowFeatureStates and DisableUnavailableOptions write states to the page, and SaveOptions reads
 * the page back into modules, feature bits, MSI properties and shortcut flags. The tables tie the
 * page's names and selectors to those bits and properties. UpdateTreeStates belongs after the
 * calls that change single options, because it alone works out a parent's mark from its children.
 * SetPageView has to come first: without a view the methods that use the page do nothing.
 */
#include "pages/OptionsBaseViewPresenter.h"

#include <sstream>

#include <winsim/html.h>
#include <winsim/text.h>

#include "config/ModulesInfo.h"
#include "l10n/Localizer.h"
#include "l10n/Translated.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"
#include "views/HtmlFrameView.h"

namespace TrelisInstaller {
namespace {

using cppQuery::element_set;

constexpr UINT kDisabled = html::STATE_DISABLED;
constexpr UINT kIncomplete = html::STATE_INCOMPLETE;

constexpr std::uint32_t kDesktopShortcut = 4;
constexpr std::uint32_t kQuickLaunchShortcut = 8;

// SaveOptions matches the name against an option's feature attribute. Names may share a bit, as
// ie-preview and ie-tessel do with 0x20; the bits are stored per module.
struct FeatureBit {
  const wchar_t* name;
  FeatureBits bit;
  FeatureBits second;  // the same application's other kind of installation
};
constexpr FeatureBit kFeatureBits[] = {
    {L"ms-word-tessel", 0x1, 0x100},
    {L"ms-excel-tessel", 0x2, 0x200},
    {L"ms-power-point-tessel", 0x4, 0x400},
    {L"ms-publisher-tessel", 0x8, 0x800},
    {L"ms-outlook-tessel", 0x10, 0x1000},
    {L"ie-preview", 0x20, 0},
    {L"ie-tessel", 0x20, 0},
    {L"firefox-tessel", 0x40, 0x2000},
    {L"win-explorer-preview", 0x80, 0},
    {L"shell-context-menu", 0x4000, 0},
    {L"win-explorer-thumbnail", 0x8000, 0},
    {L"convert", 0x400000, 0},
    {L"internet-browser-tessels", 0x1000000, 0},
    {L"ms-office-add-ins", 0x4000000, 0},
};

struct PropertyName {
  const wchar_t* attribute;
  const wchar_t* property;
};
constexpr PropertyName kPropertyNames[] = {
    {L"virtual-drives", L"ENABLE_DRIVES"},
    {L"one-drive", L"ENABLE_ONE_DRIVE"},
    {L"dropbox", L"ENABLE_DROPBOX_DRIVE"},
    {L"box", L"ENABLE_BOX_DRIVE"},
    {L"google-drive", L"ENABLE_GOOGLE_DRIVE"},
    {L"sharepoint", L"ENABLE_SHAREPOINT_DRIVE"},
    {L"send-to", L"ENABLE_SEND_FILE"},
    {L"evernote", L"ENABLE_EVERNOTE"},
    {L"update-service", L"ENABLE_CHECK_UPDATES"},
    {L"ie-preview", L"ENABLE_IE_PREVIEW"},
    {L"win-explorer-preview", L"ENABLE_SHELL_PREVIEW"},
    {L"shell-context-menu", L"ENABLE_CONTEXT_MENU_EXTENSION"},
    {L"win-explorer-thumbnail", L"ENABLE_SHELL_THUMBNAIL"},
    {L"send-email", L"ENABLE_EMAIL_FILE"},
    {L"connects", L"ENABLE_CONNECTS"},
    {L"one-note", L"ENABLE_ONE_NOTE"},
};

struct OptionBits {
  const char* selector;
  FeatureBits bits;
};

// Options shown by the main module's stored feature bits (either bit of an
// application counts).
constexpr OptionBits kFeatureOptions[] = {
    {"#ie-preview-plugin-option", 0x20},    {"#windows-explorer-preview", 0x80},
    {"#windows-shell-integration", 0x4000}, {"#win-explorer-thumbnail-option", 0x8000},
    {"#convert-option", 0x400000},
};
// Each mask joins both bits of an application from kFeatureBits, for example 0x40 and 0x2000 give
// 0x2040 for Firefox. A new second bit there has to be added here and in kCreateAvailability too.
constexpr OptionBits kPluginOptions[] = {
    {"#word-integration-option", 0x101},       {"#excel-integration-option", 0x202},
    {"#powerpoint-integration-option", 0x404}, {"#publisher-integration-option", 0x808},
    {"#outlook-integration-option", 0x1010},   {"#ie-create-plugin-option", 0x20},
    {"#firefox-create-plugin-option", 0x2040},
};
// An option is unavailable when the Create module offers none of its bits.
constexpr OptionBits kCreateAvailability[] = {
    {"#word-integration-option", 0x101},       {"#excel-integration-option", 0x202},
    {"#powerpoint-integration-option", 0x404}, {"#publisher-integration-option", 0x808},
    {"#outlook-integration-option", 0x1010},   {"#ms-office-integration-parent", 0x1F1F},
    {"#ie-create-plugin-option", 0x20},        {"#firefox-create-plugin-option", 0x2040},
};

struct PropertyOption {
  const char* selector;
  const wchar_t* property;
};
constexpr PropertyOption kPropertyOptions[] = {
    {"#one-note-option", L"ENABLE_ONE_NOTE"},           {"#send-to-option", L"ENABLE_SEND_FILE"},
    {"#send-email-option", L"ENABLE_EMAIL_FILE"},       {"#evernote-option", L"ENABLE_EVERNOTE"},
    {"#sharepoint-option", L"ENABLE_SHAREPOINT_DRIVE"}, {"#connects-option", L"ENABLE_CONNECTS"},
    {"#google-drive-option", L"ENABLE_GOOGLE_DRIVE"},   {"#box-option", L"ENABLE_BOX_DRIVE"},
    {"#dropbox-option", L"ENABLE_DROPBOX_DRIVE"},       {"#one-drive-option", L"ENABLE_ONE_DRIVE"},
    {"#virtual-drives-option", L"ENABLE_DRIVES"},
};

struct Shortcut {
  const char* selector;
  std::uint32_t flag;
};
constexpr Shortcut kShortcuts[] = {{"#desktop-shortcut", kDesktopShortcut},
                                   {"#quickLaunch-shortcut", kQuickLaunchShortcut}};

// Checked and incomplete exclude each other, so setting one state also clears the other.
void SetChecked(element_set& options, bool checked) {
  if (checked) {
    options.set_state(html::STATE_CHECKED, kIncomplete);
  } else {
    options.set_state(0, html::STATE_CHECKED | kIncomplete);
  }
}

// A partly chosen option counts here, so that SaveOptions keeps a module of which only some
// options are on. A disabled option never counts.
bool Selected(const element_set& option) {
  return !option.has_state(kDisabled) && option.has_state(html::STATE_CHECKED | kIncomplete);
}

// Stricter than Selected: a partly chosen child must not make its parent fully checked in
// UpdateTreeStates.
bool IsOn(const element_set& option) {
  return !option.has_state(kDisabled) && option.has_state(html::STATE_CHECKED) &&
         !option.has_state(kIncomplete);
}

// The second bit of an application with two kinds of installation; 0 for none.
FeatureBits SecondBit(const std::wstring& feature) {
  for (const auto& entry : kFeatureBits)
    if (feature == entry.name) return entry.second;
  return 0;
}

// One property attribute may name several properties: "one-drive dropbox" gives two words. Runs of
// blanks give no empty words, and an empty attribute gives none.
std::vector<std::wstring> Words(const std::wstring& text) {
  std::wistringstream in(text);
  std::vector<std::wstring> words;
  for (std::wstring word; in >> word;) words.push_back(word);
  return words;
}

void SetText(const element_set& elements, const std::wstring& text) {
  const html::Value value{text};
  for (size_t i = 0; i < elements.size(); ++i) html::SetValue(elements[i], &value);
}

// The starting values are neutral for folding children: all is combined with "and", any with "or".
struct TreeFlags {
  bool all = true;
  bool any = false;
};

}  // namespace

// Null is ignored and the former view stays, so this call cannot detach the presenter from its
// page.
void OptionsBaseViewPresenter::SetPageView(GuiFramework::HtmlFrameView* view) {
  if (view) view_ = view;
}

element_set OptionsBaseViewPresenter::Find(const std::string& selector) const {
  if (!view_) return {};
  return view_->GetFrameElement().find(selector.c_str());
}

// For a combination, the first bit in the order Main, Edit, OCR decides: Main and OCR together
// give the name of Main. If the table lacks that bit the result is empty; the later bits are not
// tried.
std::wstring OptionsBaseViewPresenter::GetModuleName(tavr::ModulesConfiguration modules) {
  for (const auto bit : {tavr::Main, tavr::Edit, tavr::OCR}) {
    if (!(modules & bit)) continue;
    const auto& table = GetModulesInfo();
    const auto it = table.find(bit);
    return it == table.end() ? std::wstring() : it->second.name;
  }
  return {};
}

// An unknown name gives 0, and since SecondBit gives 0 as well, SaveOptions then changes no bits
// whether the option is checked or not.
FeatureBits OptionsBaseViewPresenter::GetFeatureFlag(const std::wstring& feature) {
  for (const auto& entry : kFeatureBits)
    if (feature == entry.name) return entry.bit;
  return 0;
}

// An unknown word gives an empty name, which SaveOptions skips instead of storing a property
// without a name.
std::wstring OptionsBaseViewPresenter::GetPropertyName(const std::wstring& property) {
  for (const auto& entry : kPropertyNames)
    if (property == entry.attribute) return entry.property;
  return {};
}

// Works on local copies of the stored maps and hands them back after the loop, so that entries the
// page does not show survive.
void OptionsBaseViewPresenter::SaveOptions() {
  if (!view_) return;
  auto& options = Options::OptionsImpl::Instance();
  tavr::ModulesConfiguration modules = tavr::None;
  ModuleFeatureBits features = options.GetModulesFeatures();
  ModulePropertyMaps properties = options.GetModulesMsiProperties();
  const element_set moduleOptions = Find("option[module]");
  for (size_t i = 0; i < moduleOptions.size(); ++i) {
    const element_set option(moduleOptions[i]);
    const tavr::ModulesConfiguration bit = options.GetModuleOfFeature(option.get_attr("module"));
    // Several options may map to one module; once one of them has been taken as chosen, the later
    // ones are passed over.
    if (bit == tavr::None || (modules & bit)) continue;
    const std::wstring name = GetModuleName(bit);
    const element_set firstChild = option.find("option");
    // A disabled option below can also make the module count as chosen, even when the module's own
    // option is unchecked.
    const bool selected = Selected(option) || (!firstChild.empty() && firstChild.has_state(kDisabled));
    if (!selected) {
      // A module that is not chosen loses its stored bits and properties, so choosing it again
      // later does not bring them back from these maps.
      features.erase(name);
      properties.erase(name);
      continue;
    }
    modules |= bit;
    // The prefix limits both searches below to this module's options, so another module's options
    // with the same attribute are not mixed in.
    const std::string below = "option[module=\"" + winsim::ToUtf8(name) + "\"] ";
    // Starting from the stored bits keeps those that have no option on the page. With 0x181 stored
    // and ms-word-tessel unchecked, 0x101 is cleared and 0x80 remains.
    FeatureBits bits = features.count(name) ? features[name] : 0;
    const element_set featureOptions = Find(below + "option[feature]");
    for (size_t f = 0; f < featureOptions.size(); ++f) {
      const element_set feature(featureOptions[f]);
      const std::wstring attribute = feature.get_attr("feature");
      const FeatureBits flag = GetFeatureFlag(attribute);
      if (Selected(feature)) {
        // Only the first bit is set; a second bit that was already stored stays.
        bits |= flag;
      } else {
        // Unchecked, the application is off in both kinds of installation.
        bits &= ~(flag | SecondBit(attribute));
      }
    }
    PropertyMap entries = properties.count(name) ? properties[name] : PropertyMap();
    const element_set propertyOptions = Find(below + "option[property]");
    for (size_t p = 0; p < propertyOptions.size(); ++p) {
      const element_set property(propertyOptions[p]);
      const bool on = Selected(property);
      for (const auto& word : Words(property.get_attr("property"))) {
        const std::wstring msiName = GetPropertyName(word);
        if (!msiName.empty()) entries[msiName] = on ? L"1" : L"0";
      }
    }
    // A stored entry of 0 is a real choice of no features and is kept. Only a module without an
    // entry and without bits takes the defaults of the installer settings, if they have any for
    // it.
    if (bits != 0 || features.count(name)) {
      features[name] = bits;
    } else {
      const auto defaults = InstallerSettingsImpl::Instance().GetModulesFeatures();
      if (const auto it = defaults.find(name); it != defaults.end()) features[name] = it->second;
    }
    if (!entries.empty() || properties.count(name)) properties[name] = entries;
  }
  options.SetModules(modules);
  options.SetModulesFeatures(features);
  options.SetModulesMsiProperties(properties);

  std::uint32_t flags = options.GetOptionFlags();
  for (const auto& shortcut : kShortcuts) {
    const element_set box = Find(shortcut.selector);
    // A page without this box leaves the stored flag as it was; the same holds for flags outside
    // kShortcuts.
    if (box.empty()) continue;
    html::Value value;
    html::GetValue(box[0], &value);
    if (value == html::Value{1}) {
      flags |= shortcut.flag;
    } else {
      flags &= ~shortcut.flag;
    }
  }
  options.SetOptionFlags(flags);
}

void OptionsBaseViewPresenter::ShowDiskSpace(const std::wstring& available, FSUtilBase::SizeUnit unit,
                                             int requiredMegabytes) {
  if (!view_) return;
  static const wchar_t* const kUnits[] = {L"B", L"KB", L"MB", L"GB", L"TB"};
  std::wstring availableText = available;
  // The table is indexed by the distance from Bytes, so it must follow the order of the
  // enumerators. A unit outside the range shows the figure without a unit.
  if (unit >= FSUtilBase::Bytes && unit <= FSUtilBase::TeraBytes)
    availableText += L" " + Translated(kUnits[unit - FSUtilBase::Bytes]);
  SetText(Find("#available-space-size"), availableText);
  SetText(Find("#required-space-size"), std::to_wstring(requiredMegabytes) + L" " + Translated(L"MB"));
}

void OptionsBaseViewPresenter::ShowModules() {
  if (!view_) return;
  const tavr::ModulesConfiguration chosen = Options::OptionsImpl::Instance().GetModules();
  // Only the checked state is changed here; an incomplete mark stays until SetChecked or
  // UpdateTreeStates clears it.
  for (const auto bit : {tavr::Main, tavr::Edit, tavr::OCR}) {
    const std::string name = winsim::ToUtf8(GetModuleName(bit));
    Find("option[module=\"" + name + "\"]").toggle_state(html::STATE_CHECKED, (chosen & bit) != 0);
  }
}

void OptionsBaseViewPresenter::CheckAllOptions() {
  if (!view_) return;
  element_set options = Find("option");
  SetChecked(options, true);
}

// Walks the tree from the bottom up: each child is recomputed before its state is read, so a
// change in a leaf reaches the top in one call. With one child on and another off, all is false
// and any is true, and the parent becomes incomplete.
void OptionsBaseViewPresenter::UpdateTreeStates() {
  if (!view_) return;
  std::function<TreeFlags(element_set&)> recompute = [&](element_set& option) {
    TreeFlags flags;
    const std::wstring id = option.get_attr("id");
    const bool core = id == L"core-option";
    // Children are found through the parent's id, so an option without an id is treated as a leaf.
    element_set children = id.empty() ? element_set() : Find("#" + winsim::ToUtf8(id) + " > option");
    for (size_t i = 0; i < children.size(); ++i) {
      element_set child(children[i]);
      recompute(child);
      const bool childCore = child.get_attr("id") == L"core-option";
      // A disabled child does not count against its parent: with one child on and the other
      // disabled, the parent is fully checked. The core option counts as on even when disabled.
      if (child.has_state(kDisabled) && !childCore) continue;
      const bool on = childCore || IsOn(child);
      flags.all = flags.all && on;
      flags.any = flags.any || on || child.has_state(kIncomplete);
    }
    // A leaf reports its own state, which the steps below then write back unchanged; the core
    // option is always reported as on.
    if (children.empty() && (core || !option.has_state(kDisabled))) {
      flags.all = core || IsOn(option);
      flags.any = flags.all || option.has_state(kIncomplete);
    }
    // What the machine cannot use keeps the state it was given.
    if (option.has_state(kDisabled) && !core) return flags;
    if (flags.all) {
      SetChecked(option, true);
    } else if (flags.any) {
      option.set_state(kIncomplete, html::STATE_CHECKED);
    } else {
      SetChecked(option, false);
    }
    return flags;
  };
  const element_set top = Find("select > option");
  for (size_t i = 0; i < top.size(); ++i) {
    element_set option(top[i]);
    recompute(option);
  }
}

void OptionsBaseViewPresenter::ShowFeatureStates() {
  if (!view_) return;
  auto& options = Options::OptionsImpl::Instance();
  // Features and properties are read from the options on the first call only; later calls show
  // that same snapshot again. The shortcut flags further down are read anew each time.
  if (!storedRead_) {
    storedFeatures_ = options.GetMainModuleFeatures();
    const auto maps = options.GetModulesMsiProperties();
    if (const auto it = maps.find(L"main"); it != maps.end()) storedProperties_ = it->second;
    storedRead_ = true;
  }
  for (const auto& entry : kFeatureOptions) {
    element_set option = Find(entry.selector);
    SetChecked(option, (storedFeatures_ & entry.bits) != 0);
  }
  for (const auto& entry : kPropertyOptions) {
    element_set option = Find(entry.selector);
    // No stored properties at all unchecks every option in this table, whereas a single property
    // missing from a filled map leaves its option as the page has it.
    if (storedProperties_.empty()) {
      SetChecked(option, false);
      continue;
    }
    const auto it = storedProperties_.find(entry.property);
    if (it != storedProperties_.end()) SetChecked(option, it->second == L"1");
  }
  // Either kind of installation checks the box: stored bits of 0x100 match Word's mask 0x101.
  for (const auto& entry : kPluginOptions) {
    element_set option = Find(entry.selector);
    SetChecked(option, (storedFeatures_ & entry.bits) != 0);
  }
  const std::uint32_t flags = options.GetOptionFlags();
  for (const auto& shortcut : kShortcuts) {
    element_set box = Find(shortcut.selector);
    if (box.empty()) continue;
    const bool on = (flags & shortcut.flag) != 0;
    LOG_INST(Debug) << (on ? "check " : "uncheck ") << shortcut.selector;
    SetChecked(box, on);
  }
}

void OptionsBaseViewPresenter::DisableUnavailableOptions() {
  if (!view_) return;
  auto& options = Options::OptionsImpl::Instance();
  const FeatureBits create = options.GetAvailableFeaturesOfCreateModule();
  const FeatureBits main = options.GetAvailableFeaturesOfMainModule();
  auto disable = [&](const char* selector) {
    // Clearing the marks along with disabling leaves no check on an option that cannot be used,
    // and Selected then reports it as off when the page is saved.
    Find(selector).set_state(kDisabled, html::STATE_CHECKED | kIncomplete).collapse();
  };
  // The Office parent's mask 0x1F1F is the union of the five application masks, so the parent is
  // disabled only when the Create module offers none of them.
  for (const auto& entry : kCreateAvailability)
    if (!(create & entry.bits)) disable(entry.selector);
  // Bit 0x20 is tested per module: here the main module's bit governs the preview option, while
  // the Create module's governs #ie-create-plugin-option.
  if (!(main & 0x20)) disable("#ie-preview-plugin-option");
}

}  // namespace TrelisInstaller

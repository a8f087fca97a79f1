// The custom-setup page on the shipped page: the option tree read from and
// written to the options, the states of its parents, what the machine cannot
// use, the space the modules need and the page's set-up by kind of run; the
// download sizes of options on a page of their own.
#include <gtest/gtest.h>

#include <thread>

#include <winsim/host_file.h>
#include <winsim/html.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

#include "l10n/Localizer.h"
#include "pages/CustomOptionsView.h"
#include "pages/tests/PageTesting.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

// Word (32-bit) and Outlook (64-bit) are installed.
constexpr char kOffice[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Word\"=\"C:\\\\Office\\\\WINWORD.EXE\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\16.0\\ClickToRunStore\\Applications]\r\n"
    "\"Outlook\"=\"C:\\\\Office\\\\OUTLOOK.EXE\"\r\n";

// Runs the view on a page with an options object, a log and in-memory storage from PageTest. Tests
// fill the options before Open, because the page reads them when it is set up, then click and read
// the options back.
class CustomSetupTest : public testing::PageTest<CustomOptionsView, IPageSwitch, ILanguageChoice> {
 protected:
  // Hides the base's Open, so a test that needs another page has to call PageTest::Open by its
  // full name.
  void Open() { PageTest::Open(L"custom-setup.htm"); }
  // Gives one word for the box, plus " disabled" where it applies. Checked wins over incomplete,
  // so a box with both bits reads "checked"; use Marks where the difference matters.
  std::string State(const char* selector) {
    const auto option = Find(selector);
    // A distinct word, so that a mistyped selector cannot pass for an unchecked box.
    if (option.empty()) return "missing";
    std::string state = option.has_state(html::STATE_CHECKED)      ? "checked"
                        : option.has_state(html::STATE_INCOMPLETE) ? "incomplete"
                                                                   : "unchecked";
    if (option.has_state(html::STATE_DISABLED)) state += " disabled";
    return state;
  }
  // The check-mark bits alone: "checked", "incomplete", both or "".
  std::string Marks(const char* selector) {
    const auto option = Find(selector);
    std::string marks = option.has_state(html::STATE_CHECKED) ? "checked" : "";
    if (option.has_state(html::STATE_INCOMPLETE)) marks += marks.empty() ? "incomplete" : " incomplete";
    return marks;
  }
  void Click(const char* selector) { winsim::ui::Click(window->GetHwnd(), selector); }
  // Runs the GUI thread's messages posted so far.
  void Pump() { winsim::testing::RunPostedMessages(window->GetHwnd()); }
  // A module without an entry reads as no features at all, that is 0.
  FeatureBits MainFeatures() {
    const auto features = options().GetModulesFeatures();
    const auto it = features.find(L"main");
    return it == features.end() ? 0 : it->second;
  }
  // Returns "(none)" both when the main module has no map and when the map lacks the name, which
  // keeps an unwritten property apart from a stored "0".
  std::wstring MainProperty(const wchar_t* name) {
    const auto maps = options().GetModulesMsiProperties();
    const auto it = maps.find(L"main");
    if (it == maps.end()) return L"(none)";
    const auto entry = it->second.find(name);
    return entry == it->second.end() ? L"(none)" : entry->second;
  }
};

TEST_F(CustomSetupTest, TheTreeWritesModulesFeaturesPropertiesAndSpaceAtEveryClick) {
  options().SetModules(tavr::Main | tavr::Edit | tavr::OCR);
  // 0x400000 belongs to #convert-option: the last click of this test clears it.
  options().SetMainModuleFeatures(0x80 | 0x400000);
  // Only two properties are stored, so the test can tell options with a stored value from those
  // without one, such as Dropbox.
  options().SetModulesMsiProperties({{L"main", {{L"ENABLE_DRIVES", L"1"}, {L"ENABLE_ONE_DRIVE", L"1"}}}});
  // Flag 4 is the desktop shortcut and flag 8 the quick-launch one; the end of the test swaps
  // them.
  options().SetOptionFlags(4);
  Open();

  EXPECT_EQ(Find("#language-select").get_attr("id"), L"language-select");
  html::Value language;
  html::GetValue(Find("#language-select")[0], &language);
  EXPECT_EQ(language, html::Value{1}) << "the current language is selected";
  EXPECT_EQ(State("#core-option"), "checked disabled");
  EXPECT_EQ(State("#convert-option"), "checked");
  EXPECT_EQ(State("#windows-explorer-preview"), "checked");
  EXPECT_EQ(State("#windows-explorer-option"), "incomplete");
  EXPECT_EQ(State("#one-drive-option"), "checked");
  EXPECT_EQ(State("#dropbox-option"), "unchecked")
      << "stored properties without it leave it as the page has it";
  EXPECT_EQ(State("#desktop-shortcut"), "checked");
  EXPECT_EQ(State("#quickLaunch-shortcut"), "unchecked");
  // Megabytes for all three modules. By the module cases below, main needs 110, OCR adds 70 (180)
  // and edit adds 33 (213).
  EXPECT_EQ(options().GetEstimatedSize(), 213);

  // No Office application and no browser on a fresh machine.
  for (const char* option :
       {"#ms-office-integration-parent", "#word-integration-option", "#excel-integration-option",
        "#powerpoint-integration-option", "#publisher-integration-option", "#outlook-integration-option",
        "#ie-preview-plugin-option"}) {
    SCOPED_TRACE(option);
    // An option the machine cannot use has to be disabled, unchecked and out of reach together.
    EXPECT_TRUE(Find(option).has_state(html::STATE_DISABLED));
    EXPECT_FALSE(Find(option).has_state(html::STATE_CHECKED));
    EXPECT_FALSE(winsim::ui::CanAct(window->GetHwnd(), option)) << "collapsed";
  }

  // The drives' parent follows its four children: none, one, all.
  struct DriveCase {
    const char* click;
    const char* parent;
    const wchar_t* drives;
    const wchar_t* oneDrive;
  };
  // The rows build on each other and must keep their order, since every click toggles one box.
  // OneDrive starts on, so the first click leaves no drive on; Box then makes one of four, and
  // Google Drive completes the set. ENABLE_DRIVES is 1 as soon as one drive is on.
  const DriveCase drives[] = {
      {"#one-drive-option", "unchecked", L"0", L"0"},  {"#box-option", "incomplete", L"1", L"0"},
      {"#one-drive-option", "incomplete", L"1", L"1"}, {"#dropbox-option", "incomplete", L"1", L"1"},
      {"#google-drive-option", "checked", L"1", L"1"},
  };
  for (const auto& c : drives) {
    SCOPED_TRACE(c.click);
    Click(c.click);
    EXPECT_EQ(State("#virtual-drives-option"), c.parent);
    EXPECT_EQ(MainProperty(L"ENABLE_DRIVES"), c.drives);
    EXPECT_EQ(MainProperty(L"ENABLE_ONE_DRIVE"), c.oneDrive);
  }
  // This name was not among the stored properties, so the 0 was written by the clicks.
  EXPECT_EQ(MainProperty(L"ENABLE_ONE_NOTE"), L"0") << "every property option is written";
  EXPECT_EQ(MainProperty(L"ENABLE_IE_PREVIEW"), L"0") << "a disabled property option stores 0";

  // Modules and their space, stored at once.
  struct ModuleCase {
    const char* click;
    tavr::ModulesConfiguration modules;
    int megabytes;
  };
  // Cumulative again: edit goes off, then OCR, leaving main alone at 110. Clicking the main
  // application's box changes neither the set nor the space, and the topmost box brings all three
  // modules back at 213.
  const ModuleCase modules[] = {
      {"#edit-option", tavr::Main | tavr::OCR, 180},
      {"#ocr-option", tavr::Main, 110},
      {"#main-app-option", tavr::Main, 110},
      {"#zenti-modules", tavr::Main | tavr::Edit | tavr::OCR, 213},
  };
  for (const auto& c : modules) {
    SCOPED_TRACE(c.click);
    Click(c.click);
    EXPECT_EQ(options().GetModules(), c.modules) << "the main module stays, whatever its box";
    EXPECT_EQ(options().GetEstimatedSize(), c.megabytes);
  }
  Click("#edit-option");
  // A module that is switched off loses its entries altogether; it does not keep an empty or zero
  // one.
  EXPECT_EQ(options().GetModulesFeatures().count(L"edit"), 0u);
  EXPECT_EQ(options().GetModulesMsiProperties().count(L"edit"), 0u);

  // The shortcut boxes are written with the next change of the tree.
  Click("#desktop-shortcut");
  Click("#quickLaunch-shortcut");
  // The mask 12 covers both shortcut flags. Both boxes have been clicked, yet the stored value is
  // still 4.
  EXPECT_EQ(options().GetOptionFlags() & 12, 4u);
  Click("#convert-option");
  EXPECT_EQ(MainFeatures() & 0x400000, 0u);
  // The click on an option of the tree has now carried both boxes over: desktop off, quick launch
  // on, so 4 became 8.
  EXPECT_EQ(options().GetOptionFlags() & 12, 8u);
}

TEST_F(CustomSetupTest, AnOfficeOptionShowsEitherBitAndUncheckedClearsBoth) {
  // Set first, because only a 64-bit machine keeps separate 32-bit and 64-bit registry views.
  SetSetting("/architecture", "\"x64\"");
  // Imported through the 64-bit view, where the WOW6432Node path is taken as written and lands in
  // the 32-bit branch.
  winsim::regfile::Import(kOffice, KEY_WOW64_64KEY);
  // Makes the path named in the registry lead to an existing file; "MZ" is how a Windows
  // executable begins.
  WriteFile(L"C:\\Office\\WINWORD.EXE", "MZ");
  WriteFile(L"C:\\Office\\OUTLOOK.EXE", "MZ");
  options().SetModules(tavr::Main);
  // 0x100 is the second of Word's two bits, 0x1 being the first; 0x10 is Outlook's.
  options().SetMainModuleFeatures(0x100 | 0x10);
  Open();

  EXPECT_EQ(State("#word-integration-option"), "checked") << "only the second bit is stored";
  EXPECT_EQ(State("#outlook-integration-option"), "checked");
  EXPECT_EQ(State("#excel-integration-option"), "unchecked disabled");
  // Excel is off but disabled, so it does not count: with Word and Outlook on, the parent is fully
  // checked.
  EXPECT_EQ(State("#ms-office-integration-parent"), "checked") << "its available children are all on";

  Click("#word-integration-option");
  EXPECT_EQ(MainFeatures() & 0x101, 0u) << "both kinds of Word installation are off";
  EXPECT_EQ(MainFeatures() & 0x10, 0x10u);
  EXPECT_EQ(State("#ms-office-integration-parent"), "incomplete");
  Click("#word-integration-option");
  // Unchecking and checking again does not restore the stored bits: Word began with 0x100 and ends
  // with 0x1.
  EXPECT_EQ(MainFeatures() & 0x101, 0x1u) << "checking sets the first bit";
}

TEST_F(CustomSetupTest, BothInternetExplorerOptionsDriveOneBitAndTheLaterOneWins) {
  SetSetting("/architecture", "\"x64\"");
  constexpr char kExplorer[] =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n\"Version\"=\"9.11\"\r\n";
  // Written to both views, so that the browser is found whichever one is read.
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) winsim::regfile::Import(kExplorer, view);
  options().SetModules(tavr::Main);
  // The one bit that both options show and write.
  options().SetMainModuleFeatures(0x20);
  Open();
  ASSERT_EQ(State("#ie-create-plugin-option"), "checked");
  ASSERT_EQ(State("#ie-preview-plugin-option"), "checked");

  Click("#ie-create-plugin-option");
  // Both options are written in tree order: the first clears 0x20, then the preview option, still
  // checked, sets it again.
  EXPECT_EQ(MainFeatures() & 0x20, 0x20u) << "the preview option comes later in the tree";
  Click("#ie-preview-plugin-option");
  Click("#ie-create-plugin-option");
  // Now the reverse: the create option is on again and sets the bit, and the unchecked preview
  // option clears it afterwards.
  EXPECT_EQ(MainFeatures() & 0x20, 0u);
}

TEST_F(CustomSetupTest, AModificationCollapsesTheShortcutsAndLeavingKeepsTheTree) {
  // Set before Open, since the page arranges itself by the kind of run while it is set up.
  options().SetExtraMode(ExtraMode_t::Modify);
  options().SetModules(tavr::Main | tavr::OCR);
  Open();
  EXPECT_FALSE(winsim::ui::CanAct(window->GetHwnd(), "#desktop-shortcut"));
  // Shows that the page does accept input, so the shortcut box is out of reach by itself.
  EXPECT_TRUE(winsim::ui::CanAct(window->GetHwnd(), "#back"));
  EXPECT_EQ(State("#edit-option"), "unchecked");
  EXPECT_EQ(State("#ocr-option"), "checked");

  Click("#edit-option");
  Click("#disk-usage");
  EXPECT_EQ(log->Count("Show View free-disk-space.htm"), 1u);
  // Shows the same view object again, as a return from the disk page does; the stored options
  // alone must not reset its boxes.
  window->ShowView(page);
  EXPECT_EQ(State("#edit-option"), "checked") << "the page is not set up again";

  Click("#next");
  EXPECT_EQ(log->Count("Show View modifing.htm"), 1u);
  // The edit module chosen before the detour has joined the two the run began with.
  EXPECT_EQ(options().GetModules(), tavr::Main | tavr::Edit | tavr::OCR);
}

TEST_F(CustomSetupTest, NextAndBackInAPlainRun) {
  options().SetModules(tavr::Main);
  Open();
  Click("#back");
  EXPECT_EQ(log->Count("Show View welcome.htm"), 1u) << log->Text();
  Click("#next");
  // Both buttons show welcome.htm in a plain run, and the log keeps the earlier line, hence two.
  EXPECT_EQ(log->Count("Show View welcome.htm"), 2u);
  Click("#proxy-settings");
  EXPECT_EQ(log->Count("Show View proxy.htm"), 1u);
}

TEST_F(CustomSetupTest, ModuleBoxesFollowTheModuleSetAndAllOptionsCanBeChecked) {
  options().SetModules(tavr::Main);
  Open();
  // Marks rather than State, because the main application's box can carry both bits at once, which
  // State would report as "checked".
  ASSERT_EQ(Marks("#main-app-option"), "incomplete") << "only the core of the main module is on";
  // The presenter is called directly, so the boxes change without a click writing the options
  // first.
  const auto presenter = page->GetPresenter();

  struct ModulesCase {
    tavr::ModulesConfiguration modules;
    const char* main;
    const char* edit;
    const char* ocr;
  };
  // ShowModules moves only the checked bit. The incomplete bit of the main box stays through every
  // row, because its child options have not changed, so main and its absence read "checked
  // incomplete" and "incomplete".
  const ModulesCase cases[] = {
      {tavr::Main | tavr::Edit | tavr::OCR, "checked incomplete", "checked", "checked"},
      {tavr::Edit, "incomplete", "checked", ""},
      {tavr::Main | tavr::OCR, "checked incomplete", "", "checked"},
      {tavr::None, "incomplete", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.modules));
    options().SetModules(c.modules);
    presenter->ShowModules();
    EXPECT_EQ(Marks("#main-app-option"), c.main);
    EXPECT_EQ(Marks("#edit-option"), c.edit);
    EXPECT_EQ(Marks("#ocr-option"), c.ocr);
  }

  presenter->CheckAllOptions();
  const auto all = Find("option");
  // Keeps the loop below from passing on an empty or nearly empty selection.
  ASSERT_GT(all.size(), 30u);
  for (size_t i = 0; i < all.size(); ++i) {
    const cppQuery::element_set option(all[i]);
    SCOPED_TRACE(winsim::ToUtf8(option.get_attr("id")));
    EXPECT_TRUE(option.has_state(html::STATE_CHECKED));
    // Checking everything has to clear the incomplete bit too, which ShowModules left in place.
    EXPECT_FALSE(option.has_state(html::STATE_INCOMPLETE));
  }
}

TEST_F(CustomSetupTest, FileSizesShowInWholeMegabytesOnTheGuiThread) {
  // The configuration is stored as UTF-16 little-endian, so its bytes start with the mark FF FE.
  storage->files[L"l10n\\_l10n_config.xml"] =
      "\xFF\xFE" + winsim::ToUtf16Le(
                       L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><locales>"
                       L"<locale Id=\"0\" LangID=\"en\" LangName=\"en\" Encoding=\"UTF-8\" CountryID=\"XX\" "
                       L"CountryName=\"X\"><default/></locale>"
                       L"<locale Id=\"1\" LangID=\"fr\" LangName=\"fr\" Encoding=\"UTF-8\" CountryID=\"XX\" "
                       L"CountryName=\"X\"></locale></locales>");
  storage->files[L"l10n\\fr.mo"] = *winsim::hostfile::Read(std::string(TEST_CATALOGUES) + "/fr.mo");
  GuiFramework::GetTextLocalization::Localizer localizer;
  localizer.Load(storage);
  // Id 1 is French in the configuration above, and Load has to come first. Only "inconnue" appears
  // in French below; the words "File size" stay English.
  localizer.SetLocaleId(1);
  // The shipped page holds no size element.
  storage->files[L"ui/sizes.htm"] = "<html><body><div id=\"ocr-size\"></div></body></html>";
  // Qualified because the fixture's own Open takes no page name and hides this one.
  PageTest::Open(L"sizes.htm");

  struct SizeCase {
    double bytes;
    const wchar_t* shown;
  };
  // Zero bytes means the size is not known. 1572864 bytes are 1.5 MB and show as 2; 1048575 are
  // one byte short of 1 MB and show as 1.
  const SizeCase cases[] = {
      {0, L"File size: inconnue"},
      {1572864, L"File size: 2 MB"},
      {1048575, L"File size: 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    page->SetFileSize(L"ocr", c.bytes);
    EXPECT_EQ(Find("#ocr-size").text(), c.shown);
  }

  // The join ensures the call has returned, so the old text checked next means that the update was
  // posted, not that it was still to be made.
  std::thread([this] { page->SetFileSize(L"ocr", 3 * 1048576.0); }).join();
  EXPECT_EQ(Find("#ocr-size").text(), L"File size: 1 MB") << "nothing changes off the GUI thread";
  Pump();
  EXPECT_EQ(Find("#ocr-size").text(), L"File size: 3 MB");
}

}  // namespace
}  // namespace TrelisInstaller

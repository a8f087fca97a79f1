/*
 * Runs _Localizer against language lists and catalogues held in memory: loading, switching,
 * damaged files, plural formulas and threads. Those tests each build their own _Localizer, so no
 * language carries over between them; the last test goes through Localizer and the free functions,
 * whose language belongs to the whole process. ShippedStorage supplies a working set of files, and
 * a test overwrites entries in it before calling Load. Mo builds a well-formed catalogue, and
 * Patched spoils one word of it.
 */
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "l10n/Exceptions.h"
#include "l10n/Localizer.h"
#include "l10n/LocalizerState.h"
#include "log/testing/LogCapture.h"

namespace {

using GuiFramework::GetTextLocalization::BadDataException;
using GuiFramework::GetTextLocalization::_Details::_Localizer;

// Files held in memory.
class MemoryStorage : public GuiFramework::IStorage {
 public:
  class Item : public GuiFramework::IStorageItem {
   public:
    explicit Item(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(bytes_.size()); }
    // Null for an empty file, which the loader treats the same as a missing one.
    const void* GetData() const override { return bytes_.empty() ? nullptr : bytes_.data(); }

   private:
    std::string bytes_;
  };

  std::map<std::wstring, std::string> files;

  std::shared_ptr<GuiFramework::IStorageItem> Load(const std::wstring& path) override {
    const auto it = files.find(path);
    // A missing path gives an item without bytes, not a null item, so the loader has to look at
    // the data as well as the pointer.
    return std::make_shared<Item>(it == files.end() ? std::string() : it->second);
  }
};

std::string ShippedFile(const std::string& name) {
  return winsim::hostfile::Read(std::string(QUORVEL_L10N) + "/" + name).value();
}

std::string TestCatalogue(const std::string& name) {
  return winsim::hostfile::Read(std::string(TEST_CATALOGUES) + "/" + name).value();
}

// A language list of UTF-16LE text with its byte-order mark.
std::string LanguageList(const std::wstring& entries) {
  return "\xFF\xFE" +
         winsim::ToUtf16Le(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><locales>" + entries + L"</locales>");
}

// The one with the default mark; a list built without it needs another default to load fully.
const std::wstring kEnglish =
    L"<locale Id=\"0\" LangID=\"en\" LangName=\"English\" Encoding=\"UTF-8\" CountryID=\"US\" "
    L"CountryName=\"United States\"><default/></locale>";
const std::wstring kFrench =
    L"<locale Id=\"1\" LangID=\"fr\" LangName=\"French\" LangNameNative=\"Fran\u00E7ais\" Encoding=\"UTF-8\" "
    L"CountryID=\"FR\" CountryName=\"France\"/>";

class LocalizerTest : public winsim::testing::MachineTest {
 protected:
  // Just English and French get a catalogue here, though the shipped list names eight languages.
  std::shared_ptr<MemoryStorage> ShippedStorage() {
    auto storage = std::make_shared<MemoryStorage>();
    storage->files[L"l10n\\_l10n_config.xml"] = ShippedFile("_l10n_config.xml");
    storage->files[L"l10n\\en.mo"] = TestCatalogue("en.mo");
    storage->files[L"l10n\\fr.mo"] = TestCatalogue("fr.mo");
    return storage;
  }
};

TEST_F(LocalizerTest, TheShippedListSelectsEnglishWithItsCorrections) {
  _Localizer state;
  state.Load(ShippedStorage());
  ASSERT_TRUE(state.IsLoaded());
  const auto locales = state.GetLocales();
  ASSERT_EQ(locales.size(), 8u);
  std::vector<std::wstring> codes;
  for (const auto& locale : locales) codes.push_back(locale->GetLangId());
  // The locales come back in the order of their ids, as the set behind GetLocales sorts them,
  // whatever their order in the list.
  EXPECT_EQ(codes, (std::vector<std::wstring>{L"en", L"fr", L"de", L"es", L"pt", L"it", L"ru", L"ja"}));
  // GetLocales hands out the ILocale interface, and the cast reaches Data of the concrete Locale.
  const auto japanese = std::static_pointer_cast<GuiFramework::GetTextLocalization::Locale>(locales[7]);
  EXPECT_EQ(japanese->Data().CountryID, L"JA");
  EXPECT_EQ(japanese->Data().LangNameNative, L"\u65E5\u672C\u8A9E");
  EXPECT_EQ(state.GetCurrentLocale()->GetId(), 0u);
  EXPECT_EQ(state.GetCurrentLocale()->Data().LangNameNative, L"");

  // The misspelt text is the lookup key and must stay as it is; the English catalogue supplies the
  // corrected spelling.
  EXPECT_STREQ(state.Translate(L"IP Adress:", nullptr, std::nullopt), L"IP Address:");
  EXPECT_STREQ(state.Translate(L"Installer file is damaged.", nullptr, std::nullopt),
               L"<b>Installer file is damaged.</b>");
  EXPECT_STREQ(state.Translate(L"NEXT", nullptr, std::nullopt), L"NEXT");
  const wchar_t* starred = L"SPECIAL OFFER";
  // Compares pointers, not texts: without a usable translation Translate returns the very argument
  // it was given.
  EXPECT_EQ(state.Translate(starred, nullptr, std::nullopt), starred);
}

TEST_F(LocalizerTest, BadLanguageListsAreLoggedAndLeaveNoLanguage) {
  struct Case {
    std::string list;
    const char* error;
    size_t entries;
  };
  // The third value counts the locales inserted before the failure. With two defaults it is 3,
  // because a locale is inserted before its default mark is examined; an entry without a LangID
  // fails while it is being read, so it is 0. The second list is 8-bit text, which does not parse
  // as the UTF-16 the loader asks for.
  const Case cases[] = {
      {"", "localization context file content is not initialized.", 0},
      {"<?xml version=\"1.0\"?><locales/>", "bad localization context file content.", 0},
      {LanguageList(L"<locales"), "bad localization context file content.", 0},
      {LanguageList(kFrench), "bad localization context file content, 'default' item is not found.", 1},
      {LanguageList(kEnglish + kFrench +
                    L"<locale Id=\"2\" LangID=\"de\" LangName=\"German\" Encoding=\"UTF-8\" "
                    L"CountryID=\"DE\" CountryName=\"Germany\"><default/></locale>"),
       "bad localization context file content, several 'default' items.", 3},
      {LanguageList(L"<locale Id=\"0\" LangName=\"English\"/>"), " is not initialized.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LogCapture log;
    auto storage = std::make_shared<MemoryStorage>();
    storage->files[L"l10n\\_l10n_config.xml"] = c.list;
    _Localizer state;
    EXPECT_NO_THROW(state.Load(storage));
    // A storage was given, and that is all IsLoaded looks at; the missing language shows in
    // GetCurrentLocale, which throws.
    EXPECT_TRUE(state.IsLoaded());
    EXPECT_EQ(state.GetLocales().size(), c.entries);
    EXPECT_THROW(state.GetCurrentLocale(), BadDataException);
    // The full stop in "content." keeps the plain message apart from those that go on with ",
    // 'default' item" or ", several".
    EXPECT_EQ(log.Count(c.error), 1u) << log.Text();
  }
  LogCapture log;
  _Localizer state;
  // Load logs the null storage and returns, whereas SetLocaleId below lets its exception reach the
  // caller.
  state.Load(nullptr);
  EXPECT_FALSE(state.IsLoaded());
  EXPECT_EQ(log.Count("storage is not initialized."), 1u);
  try {
    state.SetLocaleId(0);
    ADD_FAILURE();
  } catch (const BadDataException& e) {
    // The exception class puts its own prefix before the reason it was given.
    EXPECT_STREQ(e.what(), "Exception in GuiFramework.GetTextLocalization. Reason: Data is not initialized.");
  }
}

TEST_F(LocalizerTest, SwitchingLanguages) {
  LogCapture log(Log::Level::Trace);
  auto storage = ShippedStorage();
  // Two entries share id 1, and French comes first, so the one named "Dropped" must not appear.
  storage->files[L"l10n\\_l10n_config.xml"] =
      LanguageList(kEnglish + kFrench +
                   L"<locale Id=\"1\" LangID=\"xx\" LangName=\"Dropped\" Encoding=\"UTF-8\" "
                   L"CountryID=\"XX\" CountryName=\"None\"/>");
  _Localizer state;
  std::vector<std::wstring> announced;
  // Connected before Load, so the choice of the default language is recorded as well.
  state.LocaleChanged.connect(
      [&](std::shared_ptr<GuiFramework::ILocale> locale) { announced.push_back(locale->GetLangId()); });
  state.Load(storage);
  ASSERT_EQ(state.GetLocales().size(), 2u);
  EXPECT_EQ(state.GetLocales()[1]->GetLangName(), L"French");

  // Id 0 is already current: this must leave a log entry and no announcement.
  state.SetLocaleId(0);
  EXPECT_EQ(log.Count("try set current locale to current locale"), 1u);
  state.SetLocaleId(9);
  // The logged pieces are joined without spaces, so the id touches the words around it.
  EXPECT_EQ(log.Count("locale id9not found"), 1u);
  EXPECT_EQ(state.GetCurrentLocale()->GetId(), 0u);
  // Points into the English catalogue and is read again after the switch to French.
  const wchar_t* english = state.Translate(L"IP Adress:", nullptr, std::nullopt);

  state.SetLocaleId(1);
  // Two announcements for four calls: neither the repeated id 0 nor the unknown id 9 raised the
  // signal.
  EXPECT_EQ(announced, (std::vector<std::wstring>{L"en", L"fr"}));
  EXPECT_STREQ(state.Translate(L"NEXT", nullptr, std::nullopt), L"SUIVANT");
  // Looked up as "button\x04CLOSE"; the next line asks for plain "CLOSE", a different key, and
  // gets the source text.
  EXPECT_STREQ(state.Translate(L"CLOSE", L"button", std::nullopt), L"FERMER");
  EXPECT_STREQ(state.Translate(L"CLOSE", nullptr, std::nullopt), L"CLOSE");
  // The singular is the key for both counts; the count just selects the form.
  EXPECT_STREQ(state.Translate(L"%d file", nullptr, 1), L"%d fichier");
  EXPECT_STREQ(state.Translate(L"%d file", nullptr, 3), L"%d fichiers");
  // A translation handed out before the switch stays readable.
  EXPECT_STREQ(english, L"IP Address:");
}

TEST_F(LocalizerTest, ADamagedCatalogueShowsTheSourceTexts) {
  LogCapture log;
  auto storage = ShippedStorage();
  // Forty bytes are more than the 28 of the header, so the length check passes and a later check
  // has to catch the damage.
  storage->files[L"l10n\\fr.mo"] = TestCatalogue("fr.mo").substr(0, 40);
  _Localizer state;
  state.Load(storage);
  state.SetLocaleId(1);
  // The language still changes when its catalogue cannot be read; only the texts fall back.
  EXPECT_EQ(state.GetCurrentLocale()->GetId(), 1u);
  const wchar_t* next = L"NEXT";
  EXPECT_EQ(state.Translate(next, nullptr, std::nullopt), next);
  EXPECT_EQ(log.Count("damaged catalogue l10n\\fr.mo"), 1u) << log.Text();
}

// A catalogue of these entries (sorted by original), without a hash table.
std::string Mo(const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto word = [](std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  const auto count = static_cast<std::uint32_t>(entries.size());
  // The header is followed by the table of originals, the table of translations and the strings.
  // With two entries these start at 28, 44 and 60.
  const std::uint32_t originals = 28, translations = originals + count * 8;
  std::uint32_t data = translations + count * 8;
  std::string header, tables, strings;
  word(header, 0x950412DE);
  // The words after the magic number: revision 0, the count, the two table offsets, then a hash
  // table of size 0 and its offset.
  for (const std::uint32_t value : {0u, count, originals, translations, 0u, data}) word(header, value);
  std::string originalTable, translationTable;
  // The originals' strings are all written before the translations', while data runs on through
  // both passes as the offset of the next string.
  for (const bool original : {true, false}) {
    for (const auto& [source, target] : entries) {
      const std::string& text = original ? source : target;
      word(original ? originalTable : translationTable, static_cast<std::uint32_t>(text.size()));
      word(original ? originalTable : translationTable, data);
      strings += text + '\0';
      // The NUL takes a byte in the file but is left out of the stored length.
      data += static_cast<std::uint32_t>(text.size() + 1);
    }
  }
  return header + originalTable + translationTable + strings;
}

// The catalogue with the 32-bit word at `offset` replaced.
std::string Patched(std::string mo, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) mo[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return mo;
}

TEST_F(LocalizerTest, HostileCataloguesAreRefusedBeforeTheReaderFollowsThem) {
  const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
  // Entry 0 is the header and entry 1 is "NEXT", so 28 + 8 is the length word of "NEXT" and 4
  // bytes further is its offset.
  const std::string sound = Mo({{"", header}, {"NEXT", "SUIVANT"}});
  // Each case fails a different way. A table at 0xFFFFFFF0 plus 16 bytes of entries would wrap to
  // 0 in 32 bits. Length 5 for "NEXT" skips its NUL and lands on the "C" of "Content-Type". The
  // 100,000 parentheses break the limit of 256 characters, while 17 fit within it and break the
  // nesting limit. The character set passes MoCatalogueFault and is refused by the constructor.
  const struct {
    const char* name;
    std::string catalogue;
  } cases[] = {
      {"no magic", Patched(sound, 0, 0x12345678)},
      {"revision 2", Patched(sound, 4, 0x00020000)},
      {"original table past the end", Patched(sound, 12, 0xFFFFFFF0)},
      {"length 0xFFFFFFF0", Patched(sound, 28 + 8, 0xFFFFFFF0)},
      {"key offset 0x7FFFFFF0", Patched(sound, 28 + 8 + 4, 0x7FFFFFF0)},
      {"no NUL", Patched(sound, 28 + 8, 5)},
      {"plural 100,000 (", Mo({{"", header + "Plural-Forms: nplurals=2; plural=" + std::string(100000, '(') +
                                        "n" + std::string(100000, ')') + ";\n"},
                               {"NEXT", "SUIVANT"}})},
      {"plural 17 (", Mo({{"", header + "Plural-Forms: nplurals=2; plural=" + std::string(17, '(') + "n" +
                                   std::string(17, ')') + ";\n"},
                          {"NEXT", "SUIVANT"}})},
      {"charset ISO-8859-1",
       Mo({{"", "Content-Type: text/plain; charset=ISO-8859-1\n"}, {"NEXT", "SUIVANT"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto storage = ShippedStorage();
    storage->files[L"l10n\\fr.mo"] = c.catalogue;
    _Localizer state;
    state.Load(storage);
    // Load builds just the default's catalogue, so the French file is first read here.
    state.SetLocaleId(1);
    const wchar_t* next = L"NEXT";
    EXPECT_EQ(state.Translate(next, nullptr, std::nullopt), next);
    EXPECT_EQ(log.Count("damaged catalogue l10n\\fr.mo"), 1u) << log.Text();
  }

  // The counterpart: four nested parentheses are within the limits, so the same checks must let
  // this catalogue through.
  auto storage = ShippedStorage();
  storage->files[L"l10n\\fr.mo"] =
      Mo({{"", header + "Plural-Forms: nplurals=2; plural=((((n != 1))));\n"}, {"NEXT", "SUIVANT"}});
  _Localizer state;
  state.Load(storage);
  state.SetLocaleId(1);
  EXPECT_STREQ(state.Translate(L"NEXT", nullptr, std::nullopt), L"SUIVANT") << "a sound catalogue is read";
}

TEST_F(LocalizerTest, EachCountTakesTheFormItsPluralFormulaNames) {
  // 21 gives 0, as 21%10 is 1 and 21%100 is not 11. 111 fails that test, as 111%100 is 11, and
  // ends at 2. 24 gives 1, while 12 gives 2 because 12%100 is neither below 10 nor at least 20.
  const std::string russian =
      "(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)";
  // In the formula with divisions by zero, both quotient and remainder count as 0: for 0 it is 3 -
  // 2 >= 0, form 1; for 5 it is 0 - 2 >= 0, form 0. With plain "n", 3 lies past the last form and
  // -1 falls back to the first.
  const struct {
    std::string formula;  // empty: a header without Plural-Forms
    std::vector<std::pair<int, const wchar_t*>> counts;
  } cases[] = {
      {russian,
       {{1, L"one"},
        {21, L"one"},
        {11, L"many"},
        {2, L"few"},
        {24, L"few"},
        {12, L"many"},
        {5, L"many"},
        {111, L"many"},
        {0, L"many"}}},
      {"(n > 1)", {{0, L"one"}, {1, L"one"}, {2, L"few"}}},
      {"0", {{1, L"one"}, {7, L"one"}}},
      {"", {{1, L"one"}, {0, L"few"}, {2, L"few"}}},
      {"n +", {{1, L"one"}, {2, L"few"}}},  // not a formula: English's
      {"n/0 + n%0 + !n*3 - 2 >= 0", {{0, L"few"}, {5, L"one"}}},
      {"n", {{2, L"many"}, {3, L"%d file"}, {-1, L"one"}}},  // a form past the last gives the source text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const std::string plural =
        c.formula.empty() ? "" : "Plural-Forms: nplurals=3; plural=" + c.formula + ";\n";
    auto storage = ShippedStorage();
    // The lengths 16 and 12 are given because a string built from the literal alone would end at
    // its first NUL. They count the inner NULs but not the closing one, which Mo adds.
    storage->files[L"l10n\\fr.mo"] =
        Mo({{"", "Content-Type: text/plain; charset=UTF-8\n" + plural},
            {std::string("%d file\0%d files", 16), std::string("one\0few\0many", 12)}});
    _Localizer state;
    state.Load(storage);
    state.SetLocaleId(1);
    for (const auto& [count, form] : c.counts)
      EXPECT_STREQ(state.Translate(L"%d file", nullptr, count), form) << count;
    // Without a count the formula is not consulted, so the first form comes back in every case.
    EXPECT_STREQ(state.Translate(L"%d file", nullptr, std::nullopt), L"one");
  }
}

TEST_F(LocalizerTest, WorkersTranslateWhileTheLanguageChanges) {
  _Localizer state;
  state.Load(ShippedStorage());
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      // Pointers gathered across many switches; they are read again only after the loop, when the
      // language may have changed since.
      std::vector<const wchar_t*> kept;
      while (!stop.load()) {
        const wchar_t* text = state.Translate(L"IP Adress:", nullptr, std::nullopt);
        kept.push_back(text);
        // Drops the oldest 500 so that the list stays at 1000 or fewer however long the worker
        // runs.
        if (kept.size() > 1000) kept.erase(kept.begin(), kept.begin() + 500);
      }
      // Either language is right, as a switch may fall between any two calls; a text that is
      // neither would mean a pointer to the wrong memory or entry.
      for (const wchar_t* text : kept)
        if (std::wstring(text) != L"IP Address:" && std::wstring(text) != L"Adresse IP :") ++wrong;
    });
  // Starts with 1 because Load has selected 0. The ids alternate, so all 100 calls really switch,
  // and the last one returns to English.
  for (int i = 0; i < 100; ++i) state.SetLocaleId(i % 2 == 0 ? 1 : 0);
  stop = true;
  // The workers must finish before the count is read, since they compare their kept texts after
  // stop is set.
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LocalizerTest, FreeTranslationOfTheProcessWideLayer) {
  LogCapture log;
  // Null and the empty text both give null, unlike an unknown text below, which gives its own
  // pointer.
  EXPECT_EQ(__getttext_translate(nullptr), nullptr);
  EXPECT_EQ(__getttext_translate(L""), nullptr);
  // Must run before Load: it checks the answer given while no language has been chosen in the
  // process.
  EXPECT_EQ(GuiFramework::GetTextLocalization::GetCurrentLanguage(), L"en") << "no language yet";
  GuiFramework::GetTextLocalization::Localizer localizer;
  localizer.Load(ShippedStorage());
  EXPECT_EQ(localizer.GetCurrentLocaleId(), 0u);
  localizer.SetLocaleId(1);
  EXPECT_EQ(GuiFramework::GetTextLocalization::GetCurrentLanguage(), L"fr");
  // Back to English for the lookups that follow.
  localizer.SetLocaleId(0);
  EXPECT_STREQ(__getttext_translate(L"IP Adress:"), L"IP Address:");
  const wchar_t* missing = L"SHOW ME";
  // The same pointer comes back, and the failed lookup leaves one log entry naming the text.
  EXPECT_EQ(__getttext_translate(missing), missing);
  EXPECT_EQ(log.Count("tr failed: SHOW ME"), 1u);
}

}  // namespace

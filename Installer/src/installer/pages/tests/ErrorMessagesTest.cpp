// The texts of result codes, in English and through catalogues whose
// translated format keeps, drops or adds conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "l10n/Localizer.h"
#include "pages/ErrorMessages.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

// Builds one locale element of the configuration. The id is the number later given to SetLocaleId,
// and the code also names the catalogue file.
std::wstring Locale(int id, const wchar_t* code, bool isDefault) {
  return L"<locale Id=\"" + std::to_wstring(id) + L"\" LangID=\"" + code + L"\" LangName=\"" + code +
         L"\" Encoding=\"UTF-8\" CountryID=\"XX\" CountryName=\"X\">" + (isDefault ? L"<default/>" : L"") +
         L"</locale>";
}

// Loads four locales, of which English, the default, has no catalogue: its texts are the
// untranslated ones in the code.
class ErrorMessagesTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto storage = std::make_shared<GuiFramework::testing::MemoryStorage>();
    storage->files[L"l10n\\_l10n_config.xml"] =
        "\xFF\xFE" + winsim::ToUtf16Le(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><locales>" +
                                       Locale(0, L"en", true) + Locale(1, L"fr", false) +
                                       Locale(2, L"de", false) + Locale(3, L"es", false) + L"</locales>");
    for (const char* language : {"fr", "de", "es"})
      storage->files[L"l10n\\" + winsim::FromUtf8(language) + L".mo"] =
          *winsim::hostfile::Read(std::string(TEST_CATALOGUES) + "/" + language + ".mo");
    // Comes last, once the storage holds the configuration and the three catalogues.
    localizer_.Load(storage);
  }

  // GetErrorMessage takes only a code, so the language chosen on this object reaches it through
  // shared state; the object has to live as long as the test.
  GuiFramework::GetTextLocalization::Localizer localizer_;
};

// Used in the French row for 101 as well: the two sentences are translated separately, and this
// one stays English there.
constexpr wchar_t kConnection[] =
    L"Please, check your internet connection, firewall and security settings and try again later.";
// The placeholder is part of the expected result, so the message is returned with %1% still
// unfilled.
constexpr wchar_t kSpace[] = L"Please, make sure you have enough space available on the %1% disk.";

TEST_F(ErrorMessagesTest, TextsByCodeAndLanguage) {
  // The rows test both sides of each range. HTTP texts run from 400 to 599, and a code there
  // without a description, such as 450, still gives its number and a trailing space. Codes without
  // a text give an empty string. In German and Spanish a translated HTTP format that does not fit
  // its arguments also gives an empty string, while the German text for 5 falls back to English.
  const struct {
    std::uint32_t language;
    // Wider than 32 bits on purpose: 2^32 + 404 would turn into 404 if the upper half were cut
    // off, and must give no text.
    std::uint64_t code;
    std::wstring text;
  } cases[] = {
      {0, 0, L""},
      {0, 1, L""},
      {0, 5, L"Unable to resolve proxy."},
      {0, 56, L"Failure with receiving network data."},
      {0, 66, L"Unable to establish SSL connection."},
      {0, 91, L"Unable to establish SSL connection."},
      {0, 57, L""},
      {0, 65, L""},
      {0, 81, L""},
      {0, 92, L""},
      {0, 100, L""},
      {0, 101, std::wstring(L"Error during download initializing. ") + kConnection},
      {0, 102, L""},
      {0, 104, L"Invalid installation package name."},
      {0, 105, std::wstring(L"A problem occurred during the download process. ") + kSpace},
      {0, 106, std::wstring(L"Failed to download installation package. ") + kConnection},
      {0, 399, L""},
      {0, 404, L"HTTP Error 404. The server cannot find the requested resource."},
      {0, 407, L"HTTP Error 407. Authentication is needed to be done by a proxy"},
      {0, 450, L"HTTP Error 450. "},
      {0, 599, L"HTTP Error 599. "},
      {0, 600, L""},
      {0, 16200, L""},
      {0, 16201, L"The installation process was interrupted. Signature is invalid."},
      {0, 16203, std::wstring(L"A problem occurred during the installation process. ") + kSpace},
      {0, 16205, L"Main module is not installed"},
      {0, 16206, L""},
      {0, (std::uint64_t{1} << 32) + 404, L""},
      {0, (std::uint64_t{1} << 32) + 5, L""},
      {1, 404, L"Erreur HTTP 404. Le serveur ne trouve pas la ressource demand\u00E9e."},
      {1, 450, L"Erreur HTTP 450. "},
      {1, 5, L"Impossible de r\u00E9soudre le proxy."},
      {1, 101, std::wstring(L"Erreur au d\u00E9but du t\u00E9l\u00E9chargement. ") + kConnection},
      {2, 404, L""},
      {2, 5, L"Unable to resolve proxy."},
      {3, 450, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("language " + std::to_string(c.language) + ", code " + std::to_string(c.code));
    // Set for every row, so no row depends on the language of the one before.
    localizer_.SetLocaleId(c.language);
    EXPECT_EQ(GetErrorMessage(c.code), c.text);
  }
}

}  // namespace
}  // namespace TrelisInstaller

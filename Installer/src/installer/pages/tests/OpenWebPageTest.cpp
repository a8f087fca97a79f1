// Web pages open in the browser that the user registered for the scheme,
// started by the desktop shell with the user's rights; anything but an
// absolute http or https address opens nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>

#include <winsim/text.h>

#include "log/testing/LogCapture.h"
#include "pages/OpenWebPage.h"
#include "pages/WindowPresenter.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

// The command in SetUp spells this path out again, so the two must change together, or
// BrowserStart finds nothing.
constexpr wchar_t kBrowser[] = L"C:\\Browser\\browser.exe";

// Writes the key's default value: a null value name selects it, and the shell reads a command from
// there. The size passed is in bytes and counts the terminating null, as REG_SZ data requires.
// When the key cannot be made, the assertion returns before the null handle is used.
void SetDefault(const std::wstring& key, const std::wstring& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
}

class OpenWebPageTestBase : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    log_ = std::make_unique<LogCapture>(Log::Level::Debug);
    // The browser is a link to the TEST_CHILD program. Its folder has to exist before the link can
    // be made in it.
    const auto host = Host(kBrowser);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_symlink(TEST_CHILD, host);
    for (const wchar_t* scheme : {L"http", L"https"})
      SetDefault(std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command",
                 L"\"C:\\Browser\\browser.exe\" exit 0 \"%1\"");
    winsim::testing::StartDesktopShell();
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    log_.reset();
    MachineTest::TearDown();
  }

  // The browser's start, if there was one.
  static std::optional<winsim::process::ProcessInfo> BrowserStart() {
    // Takes the first start with a matching image path, so a second start of the browser would go
    // unnoticed.
    for (const auto& start : winsim::process::ListStarts())
      if (start.process.imagePath == kBrowser) return start.process;
    return std::nullopt;
  }

  // Made after the machine is set up and dropped before it is torn down, so the capture lives
  // inside the machine's lifetime.
  std::unique_ptr<LogCapture> log_;
};

// The name becomes the end of the gtest name, so it must be unique and hold letters, digits or
// underscores only.
struct AddressCase {
  const char* name;
  const wchar_t* address;
  bool opened;
};

// gtest prints a parameter through this operator instead of dumping its bytes; it finds it because
// it stands in the namespace of the type.
std::ostream& operator<<(std::ostream& out, const AddressCase& c) {
  return out << c.name;
}

// The base already is a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class OpenWebPageTest : public OpenWebPageTestBase, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(OpenWebPageTest, OpensOnlyWebAddressesUnelevated) {
  const AddressCase& c = GetParam();
  // Without an elevated test process, the later check that the browser is not elevated would prove
  // nothing.
  ASSERT_TRUE(winsim::process::CurrentProcess().elevated);
  OpenWebPage(c.address);
  const auto browser = BrowserStart();
  if (c.opened) {
    ASSERT_TRUE(browser);
    // The whole command line is compared, so the address has to arrive unchanged, with its
    // capitals and its query.
    EXPECT_EQ(browser->commandLine,
              std::wstring(L"\"C:\\Browser\\browser.exe\" exit 0 \"") + c.address + L"\"");
    EXPECT_FALSE(browser->elevated);
    EXPECT_EQ(log_->Count("[W]"), 0u);
  } else {
    // The streamed text is evaluated only when the check fails, which is when the optional holds a
    // value.
    EXPECT_FALSE(browser) << browser->commandLine;
    EXPECT_EQ(log_->Count("Not a web address, not opened"), 1u);
  }
}

// A quote in the address would end the quoted %1 early and turn the rest into further arguments,
// hence the Quote case.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenWebPageTest,
    ::testing::Values(AddressCase{"Http", L"http://example.test/", true},
                      AddressCase{"HttpsInCapitals", L"HTTPS://example.test/a?b=c&d=e", true},
                      AddressCase{"Empty", L"", false}, AddressCase{"Relative", L"welcome.htm", false},
                      AddressCase{"RootRelative", L"/ui/welcome.htm", false},
                      AddressCase{"File", L"file:///C:/Windows/notepad.exe", false},
                      AddressCase{"Script", L"javascript:alert(1)", false},
                      AddressCase{"NoHost", L"http://", false},
                      AddressCase{"EmptyHost", L"https:///path", false},
                      AddressCase{"Ftp", L"ftp://example.test/", false},
                      AddressCase{"Quote", L"http://example.test/a\"b", false},
                      AddressCase{"Blank", L"http://example.test/a b", false},
                      AddressCase{"LineBreak", L"http://example.test/\r\nx", false}),
    [](const auto& info) { return std::string(info.param.name); });

class IFixtureView {
 public:
  virtual ~IFixtureView() = default;
};

// An empty line means that the log is not checked for a message, as in JoinHasNoPage, which only
// has to open nothing.
struct ControlCase {
  const char* name;
  const wchar_t* ctrlId;
  LinkType opens;  // Undefined: nothing
  const char* line;
};

std::ostream& operator<<(std::ostream& out, const ControlCase& c) {
  return out << c.name;
}

class NavigateFromTest : public OpenWebPageTestBase, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(NavigateFromTest, OpensTheLinkThatTheIdNames) {
  const ControlCase& c = GetParam();
  WindowPresenter<IFixtureView> presenter;
  presenter.NavigateFrom(c.ctrlId);
  const auto browser = BrowserStart();
  if (c.opens == LinkType::Undefined) {
    EXPECT_FALSE(browser);
    EXPECT_EQ(log_->Count("Navigate to"), 0u);
  } else {
    // The expected address is looked up, so the test follows changes of the links. It must not be
    // empty, or the search below would look for a bare pair of quotes.
    const std::wstring address = WebDownloaderData::Instance().Impl().GetLink(c.opens);
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(browser);
    // Searching with the quotes makes the address a whole argument, not the beginning of a longer
    // one.
    EXPECT_NE(browser->commandLine.find(L"\"" + address + L"\""), std::wstring::npos) << browser->commandLine;
    EXPECT_EQ(log_->Count("Navigate to " + winsim::ToUtf8(address)), 1u);
  }
  if (*c.line) {
    EXPECT_EQ(log_->Count(c.line), 1u);
  }
}

// Ids match exactly: show-me opens a page, while show_me and eula are logged as unresolved.
INSTANTIATE_TEST_SUITE_P(Controls, NavigateFromTest,
                         ::testing::Values(ControlCase{"EULA", L"EULA", LinkType::EULA, ""},
                                           ControlCase{"ShowMe", L"show-me", LinkType::UninstallShowMe, ""},
                                           ControlCase{"Privacy", L"Privacy", LinkType::Privacy, ""},
                                           ControlCase{"Underscore", L"show_me", LinkType::Undefined,
                                                       "Failed to resolve link by ctrlId show_me"},
                                           ControlCase{"LowerCase", L"eula", LinkType::Undefined,
                                                       "Failed to resolve link by ctrlId eula"},
                                           ControlCase{"JoinHasNoPage", L"Join", LinkType::Undefined, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace TrelisInstaller

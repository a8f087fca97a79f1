/*
 * Starts programs in two ways and checks who their parent is and whether they are elevated.
 * Through the desktop's automation objects the program becomes a child of the desktop shell and is
 * not elevated; through ShellExecuteExW and ShellExecuteW it takes the caller's elevation. The
 * fixture puts a child program on the simulated machine, and the tests find what was started by
 * its image path. A last test, outside the fixture, covers the escaping and buffer sizes of
 * UrlEscapeA.
 */
#include <filesystem>
#include <string>

#include <winsim/comdef.h>
#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/shell.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>
#include <winsim/winpath.h>

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kChildProgram[] = L"C:\\Apps\\child.exe";

class ShellTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const fs::path host = Host(kChildProgram);
    fs::create_directories(host.parent_path());
    // The folder must exist before the link can be made in it. The simulated path then leads to
    // the real child program.
    fs::create_symlink(TEST_CHILD, host);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    // Programs that a test left waiting are ended while their machine is still set up.
    winsim::testing::EndOtherProcesses();
    MachineTest::TearDown();
  }

  static std::optional<winsim::process::ProcessInfo> Started(const std::wstring& image) {
    return winsim::testing::FindProcessByImage(image);
  }

  // Returns void because ASSERT_EQ needs it; a failure leaves this helper but not the test that
  // called it.
  static void SetClassCommand(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    // A null name sets the key's default value, where file associations are kept. The size is in
    // bytes and includes the terminator.
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
};

// The desktop's application object, reached as the shell's automation model offers it.
IShellDispatch2Ptr DesktopApplication() {
  // Goes from the window collection to the desktop window, its browser, the active view, the
  // view's background and at last the application object. The result is null when no desktop shell
  // runs.
  IShellWindowsPtr windows(CLSID_ShellWindows);
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = 0;
  VARIANT root;
  VariantInit(&root);
  LONG window = 0;
  IDispatch* desktop = nullptr;
  const HRESULT hr =
      windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop);
  // FindWindowSW clears the pointer before it looks, so null here means not found, which it
  // reports as S_FALSE and not as an error.
  if (!desktop) {
    EXPECT_EQ(hr, S_FALSE);
    return nullptr;
  }
  IServiceProviderPtr provider(desktop);
  // The smart pointer holds its own reference, so the raw one has to be given back; the same goes
  // for the pointers below.
  desktop->Release();
  IShellBrowser* browser = nullptr;
  EXPECT_EQ(
      provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser)),
      S_OK);
  IShellView* view = nullptr;
  EXPECT_EQ(browser->QueryActiveShellView(&view), S_OK);
  browser->Release();
  IDispatch* background = nullptr;
  // The desktop view answers for its background and refuses other items.
  EXPECT_EQ(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background)),
            S_OK);
  view->Release();
  IShellFolderViewDualPtr folderView(background);
  background->Release();
  IDispatch* application = nullptr;
  EXPECT_EQ(folderView->get_Application(&application), S_OK);
  IShellDispatch2Ptr shell(application);
  application->Release();
  return shell;
}

TEST_F(ShellTest, DesktopStartsProgramsAsTheUser) {
  EXPECT_FALSE(DesktopApplication()) << "no desktop shell runs";

  // Must come before the next call, since the collection looks for the shell process when it is
  // asked for the window.
  const DWORD shellPid = winsim::testing::StartDesktopShell();
  IShellDispatch2Ptr shell = DesktopApplication();
  ASSERT_TRUE(shell);
  _variant_t arguments(L"wait now");
  _variant_t empty(L"");
  _variant_t show(static_cast<long>(SW_SHOWNORMAL));
  // The empty directory and verb stand for their defaults, so this is a plain open and not
  // "runas".
  EXPECT_EQ(shell->ShellExecute(_bstr_t(kChildProgram), arguments, empty, empty, show), S_OK);

  const auto started = Started(kChildProgram);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->commandLine, L"C:\\Apps\\child.exe wait now");
  // The parent is the shell and not this test, because the application object passes the shell's
  // process id with the request.
  EXPECT_EQ(started->parentPid, shellPid);
  EXPECT_FALSE(started->elevated);
  // The caller is elevated, so the program's lack of elevation does not come from this process.
  EXPECT_TRUE(winsim::process::CurrentProcess().elevated);
}

TEST_F(ShellTest, ShellExecuteExStartsProgramsAndDocuments) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without this flag hProcess would stay null and there would be nothing to wait for; with it,
  // the test must close the handle.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = kChildProgram;
  info.lpParameters = L"exit 3010";
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(info.hInstApp), 32u);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 3010u);
  CloseHandle(info.hProcess);

  WriteFile(L"C:\\Data\\settings.json", "{}");
  // The association takes two steps: the extension names the class jsonfile, and that class holds
  // the open command, in which %1 becomes the document's path.
  SetClassCommand(L".json", L"jsonfile");
  SetClassCommand(L"jsonfile\\shell\\open\\command", L"\"C:\\Apps\\child.exe\" wait \"%1\"");
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(
                ShellExecuteW(nullptr, L"open", L"C:\\Data\\settings.json", nullptr, nullptr, SW_SHOWNORMAL)),
            32u);
  const auto document = Started(kChildProgram);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->commandLine, L"\"C:\\Apps\\child.exe\" wait \"C:\\Data\\settings.json\"");
  EXPECT_TRUE(document->elevated) << "started by the elevated caller";

  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    ULONG_PTR result;
  } failures[] = {
      {L"open", L"C:\\Apps\\missing.exe", SE_ERR_FNF},
      {L"open", L"C:\\Data\\missing.json", SE_ERR_FNF},
      {L"open", L"https://example.test/page", SE_ERR_NOASSOC},
  };
  WriteFile(L"C:\\Data\\notes.unknown", "x");
  // The missing .json file has an association, so its SE_ERR_FNF shows that a missing file is
  // reported as such all the same. No program is registered for https.
  for (const auto& c : failures) {
    EXPECT_EQ(
        reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL)),
        c.result);
  }
  // A null verb becomes an empty one, which means open. The file exists this time, so what is
  // missing is the association.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(
                ShellExecuteW(nullptr, nullptr, L"C:\\Data\\notes.unknown", nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<ULONG_PTR>(SE_ERR_NOASSOC));
  EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
}

TEST_F(ShellTest, RunAsNeedsAnAdministrator) {
  SetSetting("/isAdmin", "false");
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = L"runas";
  info.lpFile = kChildProgram;
  info.lpParameters = L"exit 0";
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  // The refusal comes before Execute is called, so no process may be found.
  EXPECT_FALSE(Started(kChildProgram));
}

}  // namespace

TEST(UrlEscapeTest, SpacesOnlyBecomePercent20AndShortBuffersAskForMore) {
  char buffer[64];
  DWORD size = sizeof buffer;
  ASSERT_EQ(UrlEscapeA("http://h/a b/c%41?q= #f", buffer, &size, URL_ESCAPE_SPACES_ONLY), S_OK);
  EXPECT_STREQ(buffer, "http://h/a%20b/c%41?q=%20#f");
  // 23 characters go in, and two spaces grow by 2 each, which gives 27. On success the size leaves
  // out the terminator, and the existing %41 is not escaped again.
  EXPECT_EQ(size, 27u);

  size = 5;
  EXPECT_EQ(UrlEscapeA("a b c", buffer, &size, URL_ESCAPE_SPACES_ONLY), E_POINTER);
  // When the buffer is too short the size does include the terminator: a%20b%20c has 9 characters,
  // so 10 are needed, and exactly 10 are enough below.
  EXPECT_EQ(size, 10u);
  size = 10;
  EXPECT_EQ(UrlEscapeA("a b c", buffer, &size, URL_ESCAPE_SPACES_ONLY), S_OK);
  // Flags of 0 ask for the general escaping, which is refused here.
  EXPECT_EQ(UrlEscapeA("a b", buffer, &size, 0), E_INVALIDARG);
}

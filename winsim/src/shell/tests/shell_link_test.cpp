/*
 * Saves shortcuts through the COM object and has a separate program read them back, so that the
 * written bytes are judged by a reader other than their writer. SaveLink goes the way a client
 * would, from IShellLinkW to IPersistFile, and LocalPathOf takes the target out of the reader's
 * output. Other tests check the codes for saves that must fail and the record of change
 * notifications. COM is started after the machine is set up and ended before it is taken down.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <winsim/comdef.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/shell.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

class ShellLinkTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // S_FALSE would mean that COM was already started on this thread, so an unbalanced start
    // elsewhere shows up here.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    MachineTest::TearDown();
  }

  static HRESULT SaveLink(const std::wstring& target, const std::wstring& link) {
    IShellLinkWPtr shellLink;
    HRESULT hr = shellLink.CreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    // The smart pointer asks the object for IPersistFile and stays null when it has none.
    IPersistFilePtr file(shellLink.GetInterfacePtr());
    if (!file) return E_NOINTERFACE;
    // A null and an empty string both leave their field empty, so the link carries neither
    // arguments nor a description.
    shellLink->SetArguments(nullptr);
    shellLink->SetPath(target.c_str());
    shellLink->SetDescription(L"");
    return file->Save(link.c_str(), TRUE);
  }

  // What lnkinfo reads as the link's local path.
  std::string LocalPathOf(const std::wstring& link) {
    // The quotes keep a path with spaces in one piece, and 2>&1 brings the reader's error messages
    // into the output.
    const std::string command = std::string(LNKINFO) + " '" + Host(link).string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pipe) ::pclose(pipe);
    const size_t at = output.find("Local path");
    // Returning the output in place of a path makes the failed comparison show what the reader
    // said.
    if (at == std::string::npos) return "no local path in: " + output;
    const size_t colon = output.find(": ", at);
    // From "Local path: C:\a" the colon is at 10, so the text starts at 12 and runs to the line's
    // end.
    return output.substr(colon + 2, output.find('\n', colon) - colon - 2);
  }
};

TEST_F(ShellLinkTest, SavedLinksNameTheirTargetForLinkReaders) {
  for (const std::wstring target :
       {L"C:\\Program Files\\App\\app.exe", L"C:\\Program Files\\Appé Ünï\\app.exe"}) {
    SCOPED_TRACE(winsim::ToUtf8(target));
    WriteFile(target, "program");
    // Both rounds use the same link, so the second also writes over an existing shortcut.
    const std::wstring link = L"C:\\Users\\Public\\Desktop\\App.lnk";
    ASSERT_EQ(SaveLink(target, link), S_OK);
    EXPECT_EQ(LocalPathOf(link), winsim::ToUtf8(target));
  }
}

TEST_F(ShellLinkTest, SaveFailuresAnswerWindowsCodes) {
  const std::wstring target = L"C:\\App\\app.exe";
  WriteFile(target, "program");
  EXPECT_EQ(SaveLink(target, L"C:\\Missing\\App.lnk"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  const std::wstring readOnly = L"C:\\Users\\Public\\Desktop\\ReadOnly.lnk";
  // The old content need not be a link, since Save does not read it.
  WriteFile(readOnly, "old");
  ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(SaveLink(target, readOnly), E_ACCESSDENIED);

  const std::wstring held = L"C:\\Users\\Public\\Desktop\\Held.lnk";
  WriteFile(held, "old");
  HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The handle above shares nothing, so the probe that Save opens for writing is refused.
  EXPECT_EQ(SaveLink(target, held), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  CloseHandle(handle);
  // Succeeds once the handle is closed, which shows that the handle was what stood in the way.
  EXPECT_EQ(SaveLink(target, held), S_OK);
}

TEST_F(ShellLinkTest, ChangeNotificationsAreRecorded) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
  const auto notifications = winsim::shell::ChangeNotifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].eventId, SHCNE_ASSOCCHANGED);
  EXPECT_EQ(notifications[0].flags, SHCNF_FLUSHNOWAIT);
}

}  // namespace

// The download step of the self-update against a download server: whatever
// is not the declared, trusted, newer installer is deleted and never started,
// and the update lock is free afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/drives.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "InstallerRun.h"
#include "folders/ProductFolders.h"
#include "http/Errors.h"
#include "integration/TempFolderMark.h"
#include "selfupdate/SelfUpdateChain.h"
#include "update/UpdateError.h"
#include "update/UpdateMutex.h"
#include "update/UpdaterImpl.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using winsim::testing::TestHttpServer;

// The update service's reply as the test sets it; the link is always reachable.
class ReplySources : public IUpdateSources {
 public:
  explicit ReplySources(ordered_json reply) : reply_(std::move(reply)) {}
  std::wstring GetDownloadParameter(const std::wstring&) override { return L""; }
  std::wstring GetConfigId() override { return L""; }
  std::shared_ptr<http::Settings> CreateHttpSettings() override { return nullptr; }
  ordered_json CheckForUpdates(const std::shared_ptr<http::Settings>&, const std::string&, const std::string&,
                               const std::string&, std::string&) override {
    return reply_;
  }
  void TestConnection(const std::shared_ptr<http::Settings>&, const std::string& url) override {
    if (url.empty()) throw http::connection_error(3, "URL using bad/illegal format or missing URL", url);
  }

 private:
  ordered_json reply_;
};

enum class Signer { None, Build, Other };

struct DownloadCase {
  const char* name;
  // "installer", "unsized" (sent without its length), "html", "cut", "missing", "swapped" (the installer,
  // while a user swaps the offered version's folder for a link to another program's folder as the step
  // opens it)
  const char* served;
  const char* fileVersion;  // of the served installer
  Signer signer;
  bool tampered;
  const char* link;  // empty: the server's installer
  bool driveFull;    // drive C: has room for half the installer only
  const char* description;
  const char* message;  // in the user's text; empty: any text
};

// The entries below the host folder `folder`, relative to it.
std::set<fs::path> EntriesBelow(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    entries.insert(entry.path().lexically_relative(folder));
  return entries;
}

void PrintTo(const DownloadCase& row, std::ostream* out) {
  *out << row.name;
}

const DownloadCase kCases[] = {
    {"Unsigned", "installer", "20.0.11.0", Signer::None, false, "", false, "Installer signature is invalid.",
     ""},
    {"AnotherPublisher", "installer", "20.0.11.0", Signer::Other, false, "", false,
     "Installer signature is invalid.", ""},
    {"Tampered", "installer", "20.0.11.0", Signer::Build, true, "", false, "Installer signature is invalid.",
     ""},
    {"CutOff", "cut", "20.0.11.0", Signer::Build, false, "", false, "Installer signature is invalid.", ""},
    {"AnHtmlPage", "html", "20.0.11.0", Signer::Build, false, "", false, "Installer signature is invalid.",
     ""},
    {"NotTheDeclaredVersion", "installer", "20.0.9.0", Signer::Build, false, "", false,
     "The declared version doesn't match the actual (20.0.11.0 VS 20.0.9.0)!", ""},
    {"AFolderSwappedForALink", "swapped", "20.0.11.0", Signer::Build, false, "", false,
     "is no longer at its path", ""},
    {"NotFound", "missing", "20.0.11.0", Signer::Build, false, "", false, "404", ""},
    {"NoLinkOffered", "installer", "20.0.11.0", Signer::Build, false, "fake", false,
     "Update warning. Installer is already up to date.", ""},
    // The announced length does not fit.
    {"TooLargeForTheDrive", "installer", "20.0.11.0", Signer::Build, false, "", true,
     "There is not enough space on \"C:\\", "enough space available on the C: disk"},
    // No length announced: the drive fills while the file is written.
    {"FillsTheDrive", "unsized", "20.0.11.0", Signer::Build, false, "", true,
     "There is not enough space on \"C:\\", "enough space available on the C: disk"},
};

class SelfUpdateDownload : public winsim::testing::MachineTest,
                           public ::testing::WithParamInterface<DownloadCase> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    winsim::trust::AddRoots(*winsim::hostfile::Read(other_root_.certificate));
  }

  // A small program carrying the version record `version`, signed as asked.
  std::string Installer(const char* version, Signer signer) const {
    const fs::path file = pki_.folder() / "Quorvel20.exe";
    fs::copy_file(TEST_CHILD, file, fs::copy_options::overwrite_existing);
    int code = -1;
    installer_test::Winsim({"rc", "version", file.string(), version}, &code);
    EXPECT_EQ(code, 0);
    if (signer == Signer::Build) winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    if (signer == Signer::Other) winsim::trust::SignFile(file, other_.certificate, other_.key);
    return installer_test::ReadHostFile(file);
  }

  // What is left below the version folders of the installer's temporary folder (links are not entered).
  std::vector<std::string> CopyFoldersLeft() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Host(GetInstallerTempDir()), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it.depth() > 0) left.push_back(it->path().string());
    return left;
  }
  // Regular files left in the installer's temporary folder, but the installer's mark in it.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Host(GetInstallerTempDir()), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() &&
          (it.depth() > 0 || it->path().filename() != winsim::ToUtf8(kTempFolderMark)))
        files.push_back(it->path().string());
    return files;
  }

  winsim::testing::TestPki pki_;
  winsim::testing::TestIdentity other_root_ = pki_.Root("other-root", "/CN=Other Test Root");
  winsim::testing::TestIdentity other_ = pki_.Issue(
      "other", other_root_, winsim::testing::CertificateRequest("/C=DE/O=Other Maker/CN=Other Maker"));
  TestHttpServer server_;
};

TEST_P(SelfUpdateDownload, NothingUnverifiedIsKeptOrStarted) {
  const DownloadCase& row = GetParam();
  std::string body = Installer(row.fileVersion, row.signer);
  if (row.tampered) body[body.size() / 3] ^= 0x5a;
  if (std::string(row.served) == "cut") body.resize(body.size() / 2);
  if (std::string(row.served) == "html") body = "<html><body>Download Quorvel 20</body></html>";
  if (std::string(row.served) == "unsized") {
    TestHttpServer::Reply unsized;
    unsized.body = body;
    unsized.noLength = true;
    server_.Serve("/Quorvel20.exe", unsized);
  } else if (std::string(row.served) != "missing") {
    server_.Serve("/Quorvel20.exe", body);
  }
  if (row.driveFull) winsim::testing::LeaveFreeOnDriveC(body.size() / 2);
  const bool swapped = std::string(row.served) == "swapped";
  const std::wstring other = L"C:\\Program Files\\Other";
  if (swapped) {
    WriteFile(other + L"\\app.exe", "other");
    const std::wstring version = GetInstallerTempDir() + L"\\20.0.11.0";
    SetSetting("/traps/swapForLink",
               ordered_json::array({{{"folder", winsim::ToUtf8(version)}, {"target", winsim::ToUtf8(other)}}})
                   .dump());
  }

  const std::string link = *row.link ? row.link : server_.Url("/Quorvel20.exe");
  const ordered_json reply = {{"downloadLink", link},
                              {"version", {{"major", 20}, {"minor", 0}, {"build", 11}, {"revision", 0}}}};
  UpdaterImpl updater(std::make_shared<ReplySources>(reply), std::make_shared<SelfUpdateChain>());
  updater.IsNewVersionAvailable(false);
  const auto startsBefore = winsim::process::ListStarts().size();
  try {
    updater.UpdateInstaller_Downloading(L"/update=start /quiet");
    ADD_FAILURE() << "the step went through";
  } catch (const UpdateError& e) {
    EXPECT_NE(winsim::ToUtf8(e.description).find(row.description), std::string::npos)
        << winsim::ToUtf8(e.description);
    EXPECT_FALSE(e.message.empty());
    EXPECT_NE(winsim::ToUtf8(e.message).find(row.message), std::string::npos) << winsim::ToUtf8(e.message);
  }
  EXPECT_TRUE(FilesLeft().empty()) << FilesLeft().front();
  // The copy's folder went through its handle, also from a version folder moved away.
  EXPECT_TRUE(CopyFoldersLeft().empty()) << CopyFoldersLeft().front();
  EXPECT_EQ(winsim::process::ListStarts().size(), startsBefore);
  EXPECT_FALSE(IsUpdateRun());
  // The step worked in the folder it made: nothing was made in or deleted from the link's target.
  if (swapped) {
    EXPECT_EQ(EntriesBelow(Host(other)), std::set<fs::path>{"app.exe"});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateDownload, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateDownload, AnotherUpdateHoldingTheLockMakesTheStepEndWith18) {
  server_.Serve("/Quorvel20.exe", Installer("20.0.11.0", Signer::Build));
  const ordered_json reply = {{"downloadLink", server_.Url("/Quorvel20.exe")},
                              {"version", {{"major", 20}, {"minor", 0}, {"build", 11}, {"revision", 0}}}};
  UpdaterImpl updater(std::make_shared<ReplySources>(reply), std::make_shared<SelfUpdateChain>());
  ASSERT_TRUE(updater.IsNewVersionAvailable(false));
  // Another process of the machine holds the lock.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
  std::wstring command = L"\"" + machine().WindowsPath(TEST_CHILD) + L"\" mutex \"" + GetUpdateMutexName() +
                         L"\" \"holder ready\"";
  PROCESS_INFORMATION info{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(updater.UpdateInstaller_Downloading(L""), InstallerExitCode::InstallerAlreadyLaunched);
  EXPECT_TRUE(server_.Received().empty());
  EXPECT_FALSE(IsUpdateRun());
  TerminateProcess(info.hProcess, 0);
  WaitForSingleObject(info.hProcess, 30000);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(ready);
}

}  // namespace
}  // namespace TrelisInstaller

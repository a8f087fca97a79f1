/*
 * Runs the installer with /extract_download_params on a machine that still holds a uid of the 2021
 * edition, and checks the JSON file it writes. The expected current set is built from the embedded
 * download resource plus the installation id read from the file itself; the origin set must share
 * its link and params but carry the old uid. Afterwards the file has to be open in the associated
 * viewer, without elevation.
 */
#include <gtest/gtest.h>

#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/testing/processes.h>

#include "InstallerRun.h"
#include "WriterTraps.h"

namespace installer_test {
namespace {

using nlohmann::ordered_json;

class ExtractDownloadParamsTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetSetting("/network/isolated", "true");
    InstallerInMachine();
  }
};

TEST_F(ExtractDownloadParamsTest, BothSetsAndTheInstallationIdOpenedAsTheDesktopUser) {
  winsim::testing::StartDesktopShell();
  AssociateJsonViewer(TEST_CHILD);
  // What the 2021 edition left.
  HKEY key = nullptr;
  // The key is made in the 64-bit view of the registry, whichever view the caller would get by
  // default.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021\\Links", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            0);
  const std::wstring uid = L"2021-user";
  // The size counts the terminating zero: nine characters of "2021-user" and one more.
  RegSetValueExW(key, L"uid", 0, REG_SZ, reinterpret_cast<const BYTE*>(uid.c_str()),
                 static_cast<DWORD>((uid.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  WriteFile(L"C:\\inst\\download-params.json", "an older file");
  const WriterTraps traps(L"C:\\inst\\download-params.json", 400);

  ASSERT_EQ(WinsimRun(L"C:\\inst\\Quorvel20.exe /extract_download_params"), 0);
  traps.ExpectIntact();
  const std::string text = ReadHostFile(Host(L"C:\\inst\\download-params.json"));
  const ordered_json document = ordered_json::parse(text);
  EXPECT_EQ(text, document.dump(2));
  std::vector<std::string> members;
  for (const auto& [name, value] : document.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"origin", "current", "installationID"}));

  const std::string id = document.at("installationID").get<std::string>();
  ASSERT_FALSE(id.empty());
  ordered_json current =
      ordered_json::parse(winsim::resource::ReadResources(QUORVEL20_EXE).at("DOWNLOAD/10000/0"));
  // The id is not known beforehand, so it is taken from the document and appended to the embedded
  // params.
  current["params"] = current["params"].get<std::string>() + "mkey2=" + id;
  // Parsing both into plain json sorts their members, so only the values count here; the order is
  // checked separately below.
  EXPECT_EQ(nlohmann::json::parse(document.at("current").dump()), nlohmann::json::parse(current.dump()));
  // In the parameters' order: letter case aside.
  EXPECT_EQ(document.at("current").begin().key(), "cmp");
  EXPECT_EQ(std::next(document.at("current").begin()).key(), "DOWNLOAD_LINK");
  EXPECT_EQ(document.at("origin").at("uid"), "2021-user");
  EXPECT_EQ(document.at("origin").at("DOWNLOAD_LINK"), current.at("DOWNLOAD_LINK"));
  EXPECT_EQ(document.at("origin").at("params"), current.at("params"));
  EXPECT_TRUE(document.at("origin").contains("contact_email"));

  const auto opened = winsim::testing::FindProcessByImage(L"C:\\Tools\\viewer.exe");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->commandLine, L"\"C:\\Tools\\viewer.exe\" wait \"C:\\inst\\download-params.json\"");
  EXPECT_FALSE(opened->elevated);
  winsim::testing::EndOtherProcesses();
}

}  // namespace
}  // namespace installer_test

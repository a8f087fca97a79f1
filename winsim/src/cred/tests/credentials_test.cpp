#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <winsim/cred.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>

namespace winsim::cred {
namespace {

using testing::RunShell;
using testing::ShellQuoted;

class CredentialsTest : public testing::MachineTest {
 protected:
  static bool Write(const std::wstring& target, const std::wstring& user, const std::string& secret,
                    DWORD type = CRED_TYPE_GENERIC) {
    std::wstring targetText = target;
    std::wstring userText = user;
    std::string blob = secret;
    CREDENTIALW credential{};
    credential.Type = type;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.TargetName = targetText.data();
    credential.UserName = userText.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    return CredWriteW(&credential, 0);
  }

  struct Seen {
    std::wstring target;
    std::wstring user;
    std::string secret;
    bool operator==(const Seen&) const = default;
  };
  static Seen Of(const CREDENTIALW& credential) {
    return {
        credential.TargetName, credential.UserName ? credential.UserName : L"",
        std::string(reinterpret_cast<const char*>(credential.CredentialBlob), credential.CredentialBlobSize)};
  }
  // Every credential in the store's order; empty when the enumeration fails.
  static std::vector<Seen> All() {
    DWORD count = 0;
    PCREDENTIALW* credentials = nullptr;
    if (!CredEnumerateW(nullptr, 0, &count, &credentials)) return {};
    std::vector<Seen> seen;
    for (DWORD i = 0; i < count; ++i) seen.push_back(Of(*credentials[i]));
    CredFree(credentials);
    return seen;
  }
  std::filesystem::path UserFile() {
    return root() / "system" / "credentials" / (ToUtf8(machine().UserSid()) + ".json");
  }
};

TEST_F(CredentialsTest, WritesReadsEnumeratesInCreationOrderAndDeletes) {
  const std::string password = ToUtf16Le(L"p\u00e4ss word");
  PCREDENTIALW credential = nullptr;
  EXPECT_FALSE(CredReadW(L"proxy.test", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  ASSERT_TRUE(Write(L"proxy.test", L"alice", password));
  ASSERT_TRUE(Write(L"http://proxy.test:8080", L"bob", "\x01\x02"));
  ASSERT_TRUE(Write(L"Domain.Test", L"carol", "secret", CRED_TYPE_DOMAIN_PASSWORD));
  // A second write of a target (any case) and type replaces it in place.
  ASSERT_TRUE(Write(L"PROXY.test", L"alice2", password));

  ASSERT_TRUE(CredReadW(L"Proxy.Test", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(Of(*credential), (Seen{L"PROXY.test", L"alice2", password}));
  EXPECT_EQ(credential->Persist, CRED_PERSIST_LOCAL_MACHINE);
  EXPECT_NE(credential->LastWritten.dwHighDateTime, 0u);
  CredFree(credential);
  EXPECT_FALSE(CredReadW(L"proxy.test", CRED_TYPE_DOMAIN_PASSWORD, 0, &credential));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // Only generic credentials give their secret back.
  const std::vector<Seen> expected{{L"PROXY.test", L"alice2", password},
                                   {L"http://proxy.test:8080", L"bob", "\x01\x02"},
                                   {L"Domain.Test", L"carol", ""}};
  EXPECT_EQ(All(), expected);

  DWORD count = 0;
  PCREDENTIALW* filtered = nullptr;
  ASSERT_TRUE(CredEnumerateW(L"HTTP://*", 0, &count, &filtered));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Of(*filtered[0]).user, L"bob");
  CredFree(filtered);

  EXPECT_TRUE(CredDeleteW(L"proxy.TEST", CRED_TYPE_GENERIC, 0));
  EXPECT_FALSE(CredDeleteW(L"proxy.test", CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(All().size(), 2u);
}

TEST_F(CredentialsTest, SecretsAreSealedWithAKeyOnlyTheOwnerReads) {
  ASSERT_TRUE(Write(L"proxy.test", L"alice", "clear-text-secret"));
  ASSERT_TRUE(Write(L"other.test", L"bob", "second-secret"));
  const std::string stored = *hostfile::Read(UserFile());
  EXPECT_EQ(stored.find("clear-text-secret"), std::string::npos);
  EXPECT_NE(stored.find("alice"), std::string::npos);
  const auto key = root() / "system" / "credentials" / "machine.key";
  EXPECT_EQ(std::filesystem::status(key).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A sealed secret moved to another entry no longer opens: that entry is left out.
  std::string swapped = stored;
  swapped.replace(swapped.find("proxy.test"), 10, "other.xest");
  hostfile::WriteAtomic(UserFile(), swapped);
  EXPECT_EQ(All(), (std::vector<Seen>{{L"other.test", L"bob", "second-secret"}}));

  // Under another machine key nothing opens.
  hostfile::WriteAtomic(UserFile(), stored);
  hostfile::WriteAtomic(key, std::string(32, 'k'));
  EXPECT_TRUE(All().empty());
  hostfile::WriteAtomic(UserFile(), "[{\"type\": \"x\"}, 7");
  EXPECT_TRUE(All().empty());
}

class HostileStore : public CredentialsTest, public ::testing::WithParamInterface<testing::HostileFile> {};

// Whatever stands in the store's place reads as no credentials, and the next
// write starts a store afresh.
TEST_P(HostileStore, ReadsAsEmptyAndIsReplacedByTheNextWrite) {
  if (GetParam() == testing::HostileFile::SwappedFolder)
    GTEST_SKIP() << "the store is read on the host by winsim itself: no program opens its folder, so no swap "
                    "can come between";
  ASSERT_TRUE(Write(L"proxy.test", L"alice", "a"));
  const std::string genuine = *hostfile::Read(UserFile());
  testing::MakeHostileFile(GetParam(), UserFile(), 4u << 20, genuine);
  EXPECT_TRUE(All().empty());
  if (GetParam() == testing::HostileFile::Folder) return;
  ASSERT_TRUE(Write(L"other.test", L"bob", "b"));
  EXPECT_EQ(All(), (std::vector<Seen>{{L"other.test", L"bob", "b"}}));
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileStore, ::testing::ValuesIn(testing::HostileFiles()),
                         testing::HostileFileName);

TEST_F(CredentialsTest, EachUserHasOwnCredentials) {
  ASSERT_TRUE(Write(L"proxy.test", L"alice", "a"));
  SetSetting("/userSid", "\"S-1-5-21-1-2-3-1002\"");
  EXPECT_TRUE(All().empty());
  ASSERT_TRUE(Write(L"proxy.test", L"dave", "d"));
  EXPECT_EQ(All(), (std::vector<Seen>{{L"proxy.test", L"dave", "d"}}));
}

TEST_F(CredentialsTest, BadCallsAreRefused) {
  std::wstring target = L"t";
  std::string blob(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x');
  CREDENTIAL_ATTRIBUTEW attribute{};
  const auto refuse = [&](CREDENTIALW credential, DWORD flags, DWORD code) {
    EXPECT_FALSE(CredWriteW(&credential, flags));
    EXPECT_EQ(GetLastError(), code);
  };
  CREDENTIALW good{};
  good.Type = CRED_TYPE_GENERIC;
  good.Persist = CRED_PERSIST_SESSION;
  good.TargetName = target.data();
  refuse(good, 1, ERROR_INVALID_FLAGS);
  CREDENTIALW c = good;
  c.TargetName = nullptr;
  refuse(c, 0, ERROR_INVALID_PARAMETER);
  c = good;
  c.Type = 7;
  refuse(c, 0, ERROR_INVALID_PARAMETER);
  c = good;
  c.Persist = 0;
  refuse(c, 0, ERROR_INVALID_PARAMETER);
  c = good;
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  refuse(c, 0, ERROR_INVALID_PARAMETER);
  c = good;
  c.AttributeCount = 1;
  c.Attributes = &attribute;
  refuse(c, 0, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CredWriteW(&good, 0));

  PCREDENTIALW credential = nullptr;
  EXPECT_FALSE(CredReadW(L"t", CRED_TYPE_GENERIC, 2, &credential));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_FALSE(CredReadW(nullptr, CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD count = 0;
  EXPECT_FALSE(CredEnumerateW(L"", 0, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CredentialsTest, TheToolAddsListsWithoutSecretsAndDeletes) {
  const std::string tool = ShellQuoted(WINSIM_TOOL);
  RunShell(tool + " cred add proxy.test:8080 alice 'top secret'");
  RunShell(tool + " cred add other.test bob x");
  EXPECT_EQ(RunShell(tool + " cred list"), "proxy.test:8080  alice\nother.test  bob\n");
  PCREDENTIALW credential = nullptr;
  ASSERT_TRUE(CredReadW(L"proxy.test:8080", CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(Of(*credential).secret, ToUtf16Le(L"top secret"));
  CredFree(credential);
  RunShell(tool + " cred delete proxy.test:8080");
  EXPECT_EQ(RunShell(tool + " cred list"), "other.test  bob\n");
  EXPECT_THROW(RunShell(tool + " cred delete proxy.test:8080"), std::runtime_error);
}

}  // namespace
}  // namespace winsim::cred

/*
 * Checks which signed files the installer accepts and what it logs when it refuses one. Each test
 * writes the same small program to one path of the simulated machine, signs it with the build's
 * certificate or a test one, and asks CheckSignature with an empty subject (any trusted publisher
 * will do) or a given one. The roots are added in SetUp, so a refusal comes from the subject, from
 * a forced result or from a root left out on purpose.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

#include "LogFixture.h"
#include "update/SignatureCheck.h"
#include "update/TrustedPublishers.h"

namespace TrelisInstaller {
namespace {

// The literal is split after "\x7f" because a hex escape takes every hex digit that follows, and
// the E of "ELF" is one.
constexpr std::string_view kProgram =
    "\x7f"
    "ELF program";
constexpr wchar_t kFile[] = L"C:\\Files\\Signed.exe";

class SignatureCheckTest : public testing::LoggedMachineTest {
 protected:
  void SetUp() override {
    LoggedMachineTest::SetUp();
    // Two roots are added: one for the build's signer, one for the test's own signers. A root file
    // that cannot be read would leave nothing to dereference here.
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    winsim::trust::AddRoots(*winsim::hostfile::Read(Pki().root.certificate));
  }
  // Writes kFile signed by the build's certificate.
  void SignAsBuild() {
    WriteFile(kFile, kProgram);
    winsim::trust::SignFile(Host(kFile), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }
  void SignAs(const winsim::testing::TestIdentity& signer) {
    WriteFile(kFile, kProgram);
    winsim::trust::SignFile(Host(kFile), signer.certificate, signer.key);
  }

  struct TestPki {
    // Members are initialised in the order they are declared, so pki must stay before root, and
    // root before the two signers it issues.
    winsim::testing::TestPki pki;
    winsim::testing::TestIdentity root = pki.Root("root", "/CN=Publisher Test Root");
    winsim::testing::TestIdentity first =
        pki.Issue("first", root, winsim::testing::CertificateRequest("/C=DE/O=First Maker/CN=First Maker"));
    winsim::testing::TestIdentity second =
        pki.Issue("second", root, winsim::testing::CertificateRequest("/C=DE/O=Second Maker/CN=Second"));
  };
  // Built at the first call and kept for the whole process, so the tests share one root and one
  // pair of signers.
  static const TestPki& Pki() {
    static const TestPki pki;
    return pki;
  }
};

TEST_F(SignatureCheckTest, TheBuildsSignerIsTrusted) {
  SignAsBuild();
  const auto subject = TrustedPublishers::List().at(0);
  EXPECT_TRUE(CheckSignature(kFile, L""));
  EXPECT_TRUE(CheckSignature(kFile, subject));
  EXPECT_TRUE(LogLines("Bad Signature").empty());
}

TEST_F(SignatureCheckTest, SubjectsMatchExactly) {
  SignAs(Pki().first);
  const std::wstring subject = L"C=DE, O=First Maker, CN=First Maker";
  EXPECT_FALSE(CheckSignature(kFile, L"")) << "not a trusted publisher yet";
  EXPECT_TRUE(CheckSignature(kFile, subject));
  EXPECT_FALSE(CheckSignature(kFile, subject + L" "));
  EXPECT_FALSE(CheckSignature(kFile, L"C=DE, O=First maker, CN=First Maker"));
  // The subject asked for has to be the signer's own; that it is on the trusted list does not
  // help.
  EXPECT_FALSE(CheckSignature(kFile, TrustedPublishers::List().at(0))) << "another trusted subject";

  // Neither entry equals the signer's subject: one differs in the case of a letter, the other in a
  // trailing space. The empty subject is therefore still refused until the exact text is added.
  TrustedPublishers::Add(L"C=DE, O=First Maker, CN=First maker");
  TrustedPublishers::Add(subject + L" ");
  EXPECT_FALSE(CheckSignature(kFile, L""));
  TrustedPublishers::Add(subject);
  EXPECT_TRUE(CheckSignature(kFile, L""));
  EXPECT_TRUE(LogLines("Bad Signature").empty()) << "untrusted signers are the caller's to log";
}

struct ResultCase {
  const char* name;
  HRESULT forced;
  std::string line;  // the log line's text, with "PATH" for the file
};

class SignatureResultTest : public SignatureCheckTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SignatureResultTest, FailureWritesOneLine) {
  SignAs(Pki().second);
  TrustedPublishers::Add(L"C=DE, O=Second Maker, CN=Second");
  // The file passes before the failure is forced, so the refusal below can only come from the
  // forced result.
  ASSERT_TRUE(CheckSignature(kFile, L""));
  // The setting holds the result as unsigned decimal: CERT_E_UNTRUSTEDROOT, logged as -2146762487,
  // is written as 2148204809.
  SetSetting("/failures/WinVerifyTrust", std::to_string(static_cast<DWORD>(GetParam().forced)));
  EXPECT_FALSE(CheckSignature(kFile, L""));
  std::string expected = GetParam().line;
  if (const size_t at = expected.find("PATH"); at != std::string::npos)
    expected.replace(at, 4, "C:\\Files\\Signed.exe");
  EXPECT_EQ(LogLines("Bad Signature"), std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Results, SignatureResultTest,
    ::testing::Values(ResultCase{"NoSignature", TRUST_E_NOSIGNATURE,
                                 "Bad Signature (TRUST_E_NOSIGNATURE): PATH"},
                      ResultCase{"FileError", CRYPT_E_FILE_ERROR, "Bad Signature (CRYPT_E_FILE_ERROR): PATH"},
                      ResultCase{"SubjectFormUnknown", TRUST_E_SUBJECT_FORM_UNKNOWN,
                                 "Bad Signature (TRUST_E_SUBJECT_FORM_UNKNOWN): PATH"},
                      ResultCase{"BadDigest", TRUST_E_BAD_DIGEST, "Bad Signature (TRUST_E_BAD_DIGEST): PATH"},
                      ResultCase{"ProviderUnknown", TRUST_E_PROVIDER_UNKNOWN,
                                 "Bad Signature (TRUST_E_PROVIDER_UNKNOWN): PATH"},
                      ResultCase{"UntrustedRoot", CERT_E_UNTRUSTEDROOT, "Bad Signature: -2146762487"}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(SignatureCheckTest, RealFailuresOfUnsignedAndUnknownRoots) {
  WriteFile(kFile, kProgram);
  EXPECT_FALSE(CheckSignature(kFile, L""));
  winsim::testing::TestPki other;
  const auto root = other.Root("stranger", "/CN=Stranger Root");
  const auto signer =
      other.Issue("stranger-signer", root, winsim::testing::CertificateRequest("/CN=Stranger"));
  // The signature is sound and the subject asked for is the signer's, but this root was never
  // added, so the chain ends at an unknown one.
  winsim::trust::SignFile(Host(kFile), signer.certificate, signer.key, root.certificate);
  EXPECT_FALSE(CheckSignature(kFile, L"CN=Stranger"));
  EXPECT_EQ(LogLines("Bad Signature"), (std::vector<std::string>{"Bad Signature (TRUST_E_NOSIGNATURE): " +
                                                                     std::string("C:\\Files\\Signed.exe"),
                                                                 "Bad Signature: -2146762487"}));
}

}  // namespace
}  // namespace TrelisInstaller

/*
 * Checks the text form of certificate names from end to end: a test PKI issues certificates with
 * given subjects, their PEM files are turned into DER, and CertGetNameStringW renders the names.
 * NameOf makes the usual pair of calls, one for the length and one for the text, so the cases that
 * use it check both. The table covers keys, order and quoting; the last test covers the issuer,
 * truncation and input without a name.
 */
#include <gtest/gtest.h>

#include <winsim/host_file.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "../openssl_util.h"

using winsim::testing::CertificateRequest;

namespace winsim::trust {
namespace {

std::string DerOf(const std::filesystem::path& pem) {
  auto certificates = ReadPemCertificates(*hostfile::Read(pem));
  return ToDer(certificates.at(0).get());
}

// Flags of 0 ask for the subject, CERT_NAME_ISSUER_FLAG for the issuer.
std::wstring NameOf(const std::string& der, DWORD flags = 0) {
  // The context holds a non-const pointer into der, hence the cast. It copies nothing, so der has
  // to outlive the calls.
  CERT_CONTEXT context{X509_ASN_ENCODING, reinterpret_cast<BYTE*>(const_cast<char*>(der.data())),
                       static_cast<DWORD>(der.size()), nullptr, nullptr};
  DWORD strType = CERT_X500_NAME_STR;
  const DWORD length = CertGetNameStringW(&context, CERT_NAME_RDN_TYPE, flags, &strType, nullptr, 0);
  // The length includes the terminator. Filling with question marks lets the check on the last
  // character show that the call wrote a terminator there.
  std::wstring text(length, L'?');
  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_RDN_TYPE, flags, &strType, text.data(), length), length);
  EXPECT_EQ(text.back(), L'\0');
  text.pop_back();
  return text;
}

struct NameCase {
  const char* name;
  const char* subject;  // openssl -subj form
  const wchar_t* expected;
};

class SubjectTextTest : public ::testing::TestWithParam<NameCase> {
 protected:
  winsim::testing::TestPki pki_;
};

TEST_P(SubjectTextTest, IsWrittenAsWindowsWritesIt) {
  const auto root = pki_.Root("subject", GetParam().subject);
  EXPECT_EQ(NameOf(DerOf(root.certificate)), GetParam().expected);
}

// The subjects use openssl's syntax, where a slash starts an entry, a plus joins entries into one
// set and a backslash escapes: x\+y is the value x+y, which must then be quoted. In NonAscii the
// letter d is written as \x64 because a plain d after \xB3 would be read as part of that hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Names, SubjectTextTest,
    ::testing::Values(NameCase{"CertificateOrder", "/C=DE/ST=Bayern/L=Munich/O=Maker GmbH/CN=Signer",
                               L"C=DE, S=Bayern, L=Munich, O=Maker GmbH, CN=Signer"},
                      NameCase{"OrderAsWritten", "/CN=Signer/O=Maker/C=DE", L"CN=Signer, O=Maker, C=DE"},
                      NameCase{"ObjectIdentifiers",
                               "/C=US/1.3.6.1.4.1.311.60.2.1.3=US/businessCategory=Private "
                               "Organization/serialNumber=42/O=M/CN=M",
                               L"C=US, OID.1.3.6.1.4.1.311.60.2.1.3=US, OID.2.5.4.15=Private Organization, "
                               L"SERIALNUMBER=42, O=M, "
                               L"CN=M"},
                      NameCase{"OtherKeys",
                               "/DC=com/DC=example/street=Main St 1/emailAddress=a@example.com/CN=X",
                               L"DC=com, DC=example, STREET=Main St 1, E=a@example.com, CN=X"},
                      NameCase{"Quoting", "/O=Maker, Inc./OU=a=b/OU=Say \"hi\"/OU=x\\+y/OU=<1>;#/CN= Padded ",
                               L"O=\"Maker, Inc.\", OU=\"a=b\", OU=\"Say \"\"hi\"\"\", OU=\"x+y\", "
                               L"OU=\"<1>;#\", CN=\" Padded \""},
                      NameCase{"MultiValued", "/O=Maker/OU=A+OU=B/CN=C", L"O=Maker, OU=A + OU=B, CN=C"},
                      NameCase{"NonAscii", "/O=M\xC3\xBCller/CN=\xC5\x81\xC3\xB3\x64\xC5\xBA",
                               L"O=M\u00FCller, CN=\u0141\u00F3d\u017A"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The leaf's subject and issuer differ, so a mix-up of the two would show.
TEST(CertGetNameStringTest, LengthCallTruncationIssuerAndNoName) {
  winsim::testing::TestPki pki;
  const auto root = pki.Root("root", "/O=Root/CN=Root");
  const auto leaf = pki.Issue("leaf", root, CertificateRequest("/O=Leaf/CN=Leaf"));
  const std::string der = DerOf(leaf.certificate);
  EXPECT_EQ(NameOf(der), L"O=Leaf, CN=Leaf");
  EXPECT_EQ(NameOf(der, CERT_NAME_ISSUER_FLAG), L"O=Root, CN=Root");

  CERT_CONTEXT context{X509_ASN_ENCODING, reinterpret_cast<BYTE*>(const_cast<char*>(der.data())),
                       static_cast<DWORD>(der.size()), nullptr, nullptr};
  DWORD strType = CERT_X500_NAME_STR;
  wchar_t small[5];
  // The full text, O=Leaf, CN=Leaf, needs 16 characters with its terminator. A buffer of 5 holds
  // the first 4 and the terminator, and the result is the count written, not the count needed.
  EXPECT_EQ(CertGetNameStringW(&context, CERT_NAME_RDN_TYPE, 0, &strType, small, 5), 5u);
  EXPECT_EQ(std::wstring(small), L"O=Le");

  // Without a certificate the name is empty, and its length is 1 for the terminator.
  EXPECT_EQ(CertGetNameStringW(nullptr, CERT_NAME_RDN_TYPE, 0, &strType, nullptr, 0), 1u);
  const std::string garbage = "not a certificate";
  CERT_CONTEXT bad{X509_ASN_ENCODING, reinterpret_cast<BYTE*>(const_cast<char*>(garbage.data())),
                   static_cast<DWORD>(garbage.size()), nullptr, nullptr};
  EXPECT_EQ(CertGetNameStringW(&bad, CERT_NAME_RDN_TYPE, 0, &strType, small, 5), 1u);
  // The buffer still held O=Le from the call above, so a zero here shows that the failed parse
  // wrote an empty string.
  EXPECT_EQ(small[0], L'\0');
}

}  // namespace
}  // namespace winsim::trust

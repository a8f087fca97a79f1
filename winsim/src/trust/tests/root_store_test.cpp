/*
 * Checks the root store both through its functions and through the command-line tool, with the
 * openssl program as an independent judge of fingerprints and of the bundle. Identities come from
 * a test PKI, and the store lies under the test machine's root folder. The tests follow the
 * store's state from empty through adding and listing to removal, so the order of the steps within
 * each one matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

namespace winsim::trust {
namespace {

using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

class RootStoreTest : public winsim::testing::MachineTest {
 protected:
  std::string Pem(const winsim::testing::TestIdentity& identity) {
    return *hostfile::Read(identity.certificate);
  }
  std::string OpensslFingerprint(const winsim::testing::TestIdentity& identity) {
    std::string out = RunShell("openssl x509 -noout -fingerprint -sha256 -in " +
                               ShellQuoted(identity.certificate.string()));
    // The label before the equals sign contains hex digits of its own, which the filter below
    // would keep.
    out = out.substr(out.find('=') + 1);
    std::string hex;
    // Drops the colons and the line end and lowers the case, so AB:CD becomes abcd, the form
    // Fingerprint gives.
    for (char c : out)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
  }
  winsim::testing::TestPki pki_;
};

TEST_F(RootStoreTest, AddsEachRootOnceListsAndRemovesThem) {
  const auto first = pki_.Root("first", "/O=First/CN=First Root");
  const auto second = pki_.Root("second", "/O=Second/CN=Second Root");
  EXPECT_EQ(RootBundlePath(), root() / "system" / "trust" / "roots.pem");
  EXPECT_TRUE(ListRoots().empty());

  EXPECT_EQ(AddRoots(Pem(first) + Pem(second)), 2u);
  // A root already in the store is matched by fingerprint and not counted.
  EXPECT_EQ(AddRoots(Pem(second)), 0u);
  auto roots = ListRoots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].fingerprint, OpensslFingerprint(first));
  EXPECT_EQ(roots[0].subject, L"O=First, CN=First Root");
  EXPECT_EQ(roots[1].subject, L"O=Second, CN=Second Root");

  // Fingerprints are stored in lower case; RemoveRoot lowers its argument, so the upper-case form
  // has to match too.
  std::string upper = roots[0].fingerprint;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(RemoveRoot(upper));
  EXPECT_FALSE(RemoveRoot(upper));
  roots = ListRoots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].subject, L"O=Second, CN=Second Root");
}

TEST_F(RootStoreTest, TextWithoutCertificateIsRefusedAndChangesNothing) {
  // The PEM markers are in order, but AAAA decodes to three zero bytes, which are no certificate.
  EXPECT_THROW(AddRoots("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"), TrustError);
  EXPECT_THROW(AddRoots(""), TrustError);
  // AddRoots throws before it takes the lock or writes, so no bundle appears.
  EXPECT_FALSE(std::filesystem::exists(RootBundlePath()));
}

TEST_F(RootStoreTest, BundleVerifiesPeersThroughTheToolsCommands) {
  const auto root = pki_.Root("root", "/CN=Loopback Root");
  const auto server = pki_.Issue(
      "server", root,
      winsim::testing::CertificateRequest("/CN=127.0.0.1").Usage("serverAuth").AltName("IP:127.0.0.1"));
  const std::string tool = ShellQuoted(WINSIM_TOOL);
  RunShell(tool + " trust add " + ShellQuoted(root.certificate.string()));
  EXPECT_NE(RunShell(tool + " trust list").find("CN=Loopback Root"), std::string::npos);
  // openssl reads the bundle directly as its CA file, which shows that other programs can use it
  // as it stands.
  RunShell("openssl verify -purpose sslserver -CAfile " + ShellQuoted(RootBundlePath().string()) + " " +
           ShellQuoted(server.certificate.string()));

  RunShell(tool + " trust remove " + ListRoots().at(0).fingerprint);
  EXPECT_TRUE(ListRoots().empty());
  // The tool has to fail for a fingerprint that matches no root; RunShell reports that as an
  // exception.
  EXPECT_THROW(RunShell(tool + " trust remove 00"), std::runtime_error);
}

}  // namespace
}  // namespace winsim::trust

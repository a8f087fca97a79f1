/*
 * Signs files with certificates made at run time, has WinVerifyTrust verify them, and compares the
 * result code and the signer's subject with what is expected. In the table of cases a function
 * first puts a file at one fixed path, and a shared test body then verifies that path; separate
 * tests cover another action, open handles, packages, the openssl command line and the signing
 * tool. The certificates live in function statics, so they are made once and shared, while the
 * fixture sets up the machine and its one trusted root for each test. A shared helper pairs the
 * verifying call with the closing one and checks that the state is gone afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

namespace winsim::trust {
namespace {

using winsim::testing::CertificateRequest;
using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;
using winsim::testing::TestIdentity;
using winsim::testing::TestPki;

// The literal is split after \x7f because the E of ELF is a hex digit and would otherwise become
// part of the escape. The image is an ELF magic followed by text: the verifier has to recognise
// the form, not run the program.
constexpr std::string_view kProgramImage =
    "\x7f"
    "ELF program bytes";

// A program of several hundred kilobytes: its digest takes many reads of the file.
std::string LargeProgramImage() {
  std::string image(kProgramImage);
  // Stops at the first line that reaches 300 << 10 = 307200 bytes. The image ends in a line number
  // and a newline, on which the case that changes a byte near the end relies.
  for (int line = 0; image.size() < (300u << 10); ++line) image += "code line " + std::to_string(line) + "\n";
  return image;
}

// The certificates the cases draw from, each made when first asked for.
struct Pki {
  // Its folder() also serves the tests as scratch space for the files they exchange with openssl
  // and wixl.
  TestPki pki;
  const TestIdentity& Root() {
    // The static belongs to the function, not to the object, so a second Pki would return the same
    // identity. References to it stay valid until the process ends.
    static const TestIdentity root = pki.Root("root", "/C=DE/O=Test Root/CN=Test Root");
    return root;
  }
  const TestIdentity& OtherRoot() {
    // SetUp does not add this root to the machine, so a chain that ends here is not trusted.
    static const TestIdentity root = pki.Root("other", "/CN=Other Root");
    return root;
  }
  const TestIdentity& Intermediate() {
    // Issued by Root and itself the issuer of DeepSigner, hence the request with Ca().
    static const TestIdentity ca =
        pki.Issue("intermediate", Root(), CertificateRequest("/CN=Test Intermediate").Ca());
    return ca;
  }
  const TestIdentity& Signer() {
    // Issued by Root directly: the machine's roots are enough to build its chain, and the signed
    // file need not carry an issuer.
    static const TestIdentity signer =
        pki.Issue("signer", Root(), CertificateRequest("/C=DE/O=Maker/CN=Maker Code Signing"));
    return signer;
  }
  const TestIdentity& DeepSigner() {
    // Its chain has three certificates: Deep Signer, Test Intermediate, Test Root. The machine
    // knows just the last, so the signed file has to carry the intermediate.
    static const TestIdentity signer =
        pki.Issue("deep", Intermediate(), CertificateRequest("/O=Maker/CN=Deep Signer"));
    return signer;
  }
  const TestIdentity& Expired() {
    // Valid from the start of 2020 to the start of 2021 and otherwise issued like Signer, so the
    // dates are the one thing that can fail.
    static const TestIdentity signer =
        pki.Issue("expired", Root(),
                  CertificateRequest("/CN=Expired Signer").Validity("20200101000000Z", "20210101000000Z"));
    return signer;
  }
  const TestIdentity& TlsOnly() {
    // Has an extended key usage that lacks code signing. A certificate without that extension
    // would pass, so the usage must be set explicitly here.
    static const TestIdentity signer =
        pki.Issue("tls", Root(), CertificateRequest("/CN=Server").Usage("serverAuth"));
    return signer;
  }
  const TestIdentity& Untrusted() {
    // The result depends on what the file carries: with OtherRoot the chain ends in an unknown
    // self-signed certificate (CERT_E_UNTRUSTEDROOT), without it the issuer is not found
    // (CERT_E_CHAINING).
    static const TestIdentity signer =
        pki.Issue("untrusted", OtherRoot(), CertificateRequest("/CN=Untrusted Signer"));
    return signer;
  }
};

Pki& Certificates() {
  static Pki pki;
  return pki;
}

struct VerifyResult {
  LONG result;
  std::wstring subject;  // the signer's, when valid
};

// Runs one full verification: verify, read the subject on success, close. With `opened` null the
// path decides which file is checked; otherwise the handle does.
VerifyResult Verify(const std::wstring& path, const GUID& action = WINTRUST_ACTION_GENERIC_VERIFY_V2,
                    HANDLE opened = nullptr) {
  WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), path.c_str(), opened, nullptr};
  WINTRUST_DATA data{};
  // Gives the size of the structure without its last member, pSignatureSettings. WinVerifyTrust
  // has to accept this shorter form, since it needs the fields up to dwUIContext and no more.
  data.cbStruct = offsetof(WINTRUST_DATA, pSignatureSettings);
  data.dwUIChoice = WTD_UI_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // WinVerifyTrust takes a pointer to a non-const GUID, so the constant is copied.
  GUID guid = action;
  VerifyResult answer{WinVerifyTrust(reinterpret_cast<HWND>(-1), &guid, &data), {}};
  // State is kept on success alone; after a failure there is no chain to read and the subject
  // stays empty.
  if (answer.result == 0) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    // Signer 0 is the one signer, and certificate 0 of its chain is the signer's own; its issuers
    // follow.
    CRYPT_PROVIDER_CERT* leaf =
        WTHelperGetProvCertFromChain(WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0), 0);
    EXPECT_NE(leaf, nullptr);
    if (leaf) {
      DWORD strType = CERT_X500_NAME_STR;
      wchar_t name[256];
      // Gives the whole name rather than one part of it: the request /C=DE/O=Maker/CN=Maker Code
      // Signing reads back as "C=DE, O=Maker, CN=Maker Code Signing".
      CertGetNameStringW(leaf->pCert, CERT_NAME_RDN_TYPE, 0, &strType, name, 256);
      answer.subject = name;
    }
    // With one signer, index 1 is the first that is out of range.
    EXPECT_EQ(WTHelperGetProvSignerFromChain(provider, 1, FALSE, 0), nullptr);
  }
  // Closing also runs after a failed verification. The handle is then still the null from the
  // initialisation of `data`, which closing ignores.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  // Saved first because closing sets the field to null.
  const HANDLE state = data.hWVTStateData;
  WinVerifyTrust(nullptr, &guid, &data);
  // The old handle now points to freed memory, so the lookup has to refuse it without following
  // it.
  EXPECT_EQ(WTHelperProvDataFromStateData(state), nullptr);
  return answer;
}

// The helpers are public because the functions in the case table get a VerifyTest& and call them
// from outside the class.
class VerifyTest : public winsim::testing::MachineTest {
 public:
  void SetUp() override {
    MachineTest::SetUp();
    // Root is the one certificate trusted here. The cases with OtherRoot depend on its absence.
    AddRoots(*hostfile::Read(Certificates().Root().certificate));
  }
  // Returns the host path, which signing and direct edits of the bytes need, while Verify takes
  // the Windows path kPath.
  std::filesystem::path Write(std::string_view bytes) {
    WriteFile(kPath, bytes);
    return Host(kPath);
  }
  // Without `chain` an empty path is passed and the file carries no issuer certificate, as the
  // IntermediateMissing case needs.
  static void Sign(const std::filesystem::path& file, const TestIdentity& signer,
                   const TestIdentity* chain = nullptr) {
    SignFile(file, signer.certificate, signer.key, chain ? chain->certificate : std::filesystem::path());
  }
  // A FIFO that nobody writes to in the file's place.
  void MakeFifo() {
    // mkfifo does not create parent folders, so they are made first.
    std::filesystem::create_directories(Host(kPath).parent_path());
    // Opening a FIFO for reading normally blocks until a writer comes. A verifier that simply
    // opened the path would hang here instead of answering.
    ASSERT_EQ(::mkfifo(Host(kPath).c_str(), 0600), 0);
  }
  static void Append(const std::filesystem::path& file, std::string_view bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before anything verifies it.
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  }
  void Force(HRESULT result) {
    // The cast to DWORD makes the setting a positive decimal: CERT_E_UNTRUSTEDROOT, 0x800B0109, is
    // written as 2148204809. ForcedResult in verify.cpp turns it back into the same HRESULT.
    SetSetting("/failures/WinVerifyTrust", std::to_string(static_cast<DWORD>(result)));
  }
  static constexpr const wchar_t* kPath = L"C:\\Files\\Setup.exe";
};

// The signature block of a signed file.
std::string SignatureBlock(const std::filesystem::path& file) {
  const std::string bytes = *hostfile::Read(file);
  const auto layout = resource::Locate(bytes);
  // `signature` holds an offset and a length, and the trailer is not part of that range. The file
  // must be signed, as the pair is used without a check.
  return bytes.substr(layout.signature->first, layout.signature->second);
}

// A block that `openssl cms -sign` makes over `content`.
std::string OpensslBlock(const std::string& content, const TestIdentity& signer) {
  // The file names are fixed, so each call overwrites the files of the one before.
  const auto folder = Certificates().pki.folder();
  hostfile::WriteAtomic(folder / "wrapped", content);
  // -binary keeps openssl from converting line ends. Without -nodetach the content stays out of
  // the block, which matches a signature that stands after its content in the same file.
  RunShell("openssl cms -sign -binary -md sha256 -outform DER -in " +
           ShellQuoted((folder / "wrapped").string()) + " -signer " +
           ShellQuoted(signer.certificate.string()) + " -inkey " + ShellQuoted(signer.key.string()) +
           " -out " + ShellQuoted((folder / "wrapped.der").string()));
  return *hostfile::Read(folder / "wrapped.der");
}

struct VerifyCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::function<void(VerifyTest&)> make;  // writes kPath
  LONG expected;
  // The empty default equals what Verify leaves after a failure, so failing cases need not set it.
  const wchar_t* subject = L"";
};

class VerifyCaseTest : public VerifyTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyCaseTest, AnswersTheWindowsResult) {
  GetParam().make(*this);
  const VerifyResult answer = Verify(kPath);
  // Hexadecimal output lets a failure be compared with the usual spelling of these codes.
  EXPECT_EQ(answer.result, GetParam().expected) << std::hex << answer.result;
  EXPECT_EQ(answer.subject, GetParam().subject);
}

// Called inside the case functions, so a certificate is made when a test runs and not while the
// table is being built.
Pki& P() {
  return Certificates();
}

INSTANTIATE_TEST_SUITE_P(
    Files, VerifyCaseTest,
    ::testing::Values(
        VerifyCase{"Signed", [](VerifyTest& t) { VerifyTest::Sign(t.Write(kProgramImage), P().Signer()); }, 0,
                   L"C=DE, O=Maker, CN=Maker Code Signing"},
        VerifyCase{"ThroughIntermediate",
                   [](VerifyTest& t) {
                     VerifyTest::Sign(t.Write(kProgramImage), P().DeepSigner(), &P().Intermediate());
                   },
                   0, L"O=Maker, CN=Deep Signer"},
        VerifyCase{"SignedTwiceKeepsOneBlock",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Untrusted());
                     // The second signature must replace the first. If the Untrusted block were
                     // still the one read, the result would be CERT_E_CHAINING.
                     VerifyTest::Sign(file, P().Signer());
                   },
                   0, L"C=DE, O=Maker, CN=Maker Code Signing"},
        VerifyCase{"Unsigned", [](VerifyTest& t) { t.Write(kProgramImage); }, TRUST_E_NOSIGNATURE},
        VerifyCase{"UnsignedPackage",
                   [](VerifyTest& t) { t.Write("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package"); },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"OtherForm", [](VerifyTest& t) { t.Write("just text"); }, TRUST_E_SUBJECT_FORM_UNKNOWN},
        VerifyCase{"Missing", [](VerifyTest&) {}, CRYPT_E_FILE_ERROR},
        VerifyCase{"Fifo", [](VerifyTest& t) { t.MakeFifo(); }, CRYPT_E_FILE_ERROR},
        VerifyCase{"ByteChanged",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Signer());
                     std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
                     // Offset 5 is the 'p' of "program". The ELF magic at offsets 0 to 3 stays
                     // intact, so the form is still recognised and the digest is what fails.
                     f.seekp(5);
                     f.put('X');
                   },
                   TRUST_E_BAD_DIGEST},
        VerifyCase{"LargeSigned",
                   [](VerifyTest& t) { VerifyTest::Sign(t.Write(LargeProgramImage()), P().Signer()); }, 0,
                   L"C=DE, O=Maker, CN=Maker Code Signing"},
        VerifyCase{"LargeWithAByteChangedNearItsEnd",
                   [](VerifyTest& t) {
                     const std::string image = LargeProgramImage();
                     const auto file = t.Write(image);
                     VerifyTest::Sign(file, P().Signer());
                     std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
                     // The image ends in digits and a newline, so size - 3 is the last digit but
                     // one. 'X' therefore differs from the old byte, and the signature behind the
                     // image is untouched.
                     f.seekp(static_cast<std::streamoff>(image.size() - 3));
                     f.put('X');
                   },
                   TRUST_E_BAD_DIGEST},
        VerifyCase{"UntrustedRootCarried",
                   [](VerifyTest& t) {
                     // Carrying the root in the file must not make it trusted; it just lets the
                     // chain be completed.
                     VerifyTest::Sign(t.Write(kProgramImage), P().Untrusted(), &P().OtherRoot());
                   },
                   CERT_E_UNTRUSTEDROOT},
        VerifyCase{"NoIssuer",
                   [](VerifyTest& t) { VerifyTest::Sign(t.Write(kProgramImage), P().Untrusted()); },
                   CERT_E_CHAINING},
        VerifyCase{"IntermediateMissing",
                   [](VerifyTest& t) { VerifyTest::Sign(t.Write(kProgramImage), P().DeepSigner()); },
                   CERT_E_CHAINING},
        VerifyCase{"Expired", [](VerifyTest& t) { VerifyTest::Sign(t.Write(kProgramImage), P().Expired()); },
                   CERT_E_EXPIRED},
        VerifyCase{"NoCodeSigningUsage",
                   [](VerifyTest& t) { VerifyTest::Sign(t.Write(kProgramImage), P().TlsOnly()); },
                   CERT_E_WRONG_USAGE},
        VerifyCase{"GarbageBlock",
                   [](VerifyTest& t) {
                     // 0x30 is the DER tag of a sequence, so the block starts like DER, but
                     // another sequence follows where the content type's identifier has to stand.
                     const std::string garbage(300, '\x30');
                     VerifyTest::Append(
                         t.Write(kProgramImage),
                         garbage + resource::Trailer(garbage.size(), resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"LengthPastTheFile",
                   [](VerifyTest& t) {
                     // Claims 1 << 40 bytes, far more than the file has, so the start of the block
                     // would lie before the start of the file.
                     VerifyTest::Append(t.Write(kProgramImage),
                                        resource::Trailer(1ull << 40, resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"TruncatedBlock",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Signer());
                     const auto layout = resource::Locate(*hostfile::Read(file));
                     // The trailer below gives the shortened length of 100, so the layout adds up
                     // and just the DER is incomplete.
                     const std::string block = hostfile::Read(file)->substr(layout.signature->first, 100);
                     hostfile::WriteAtomic(file,
                                           std::string(kProgramImage) + block +
                                               resource::Trailer(block.size(), resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"JunkInsideTheBlock",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Signer());
                     const std::string block = SignatureBlock(file);
                     std::string junk;
                     // 100 times 12 bytes make 1200 bytes of junk. The trailer counts them in, so
                     // the DER parses but ends 1200 bytes before the block does.
                     for (int i = 0; i < 100; ++i) junk += "EVIL PAYLOAD";
                     hostfile::WriteAtomic(
                         file, std::string(kProgramImage) + block + junk +
                                   resource::Trailer(block.size() + junk.size(), resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"SecondTrailerInsideTheBlock",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Signer());
                     const size_t size = SignatureBlock(file).size();
                     // The 24 extra bytes are the 8 of JUNKJUNK and the 16 before them, where the
                     // first trailer stands. The enlarged block thus begins with the good
                     // signature but does not end with it.
                     VerifyTest::Append(file,
                                        "JUNKJUNK" + resource::Trailer(size + 24, resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"SignatureWrappedInASecond",
                   [](VerifyTest& t) {
                     const auto file = t.Write(kProgramImage);
                     VerifyTest::Sign(file, P().Signer());
                     // The outer block signs the whole signed file, including the inner block and
                     // its trailer. Its digest would match, yet a signature around a signature has
                     // to count as none.
                     const std::string outer = OpensslBlock(*hostfile::Read(file), P().Signer());
                     VerifyTest::Append(file,
                                        outer + resource::Trailer(outer.size(), resource::kSignatureMagic));
                   },
                   TRUST_E_NOSIGNATURE},
        VerifyCase{"Forced",
                   [](VerifyTest& t) {
                     // The file is properly signed, so the error can come from the setting alone.
                     VerifyTest::Sign(t.Write(kProgramImage), P().Signer());
                     t.Force(CERT_E_UNTRUSTEDROOT);
                   },
                   CERT_E_UNTRUSTEDROOT}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST_F(VerifyTest, OtherActionIsAnUnknownProvider) {
  Sign(Write(kProgramImage), Certificates().Signer());
  GUID other = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // One flipped bit is enough to make it another action. The file is validly signed, so the action
  // alone causes the refusal.
  other.Data1 ^= 1;
  EXPECT_EQ(Verify(kPath, other).result, TRUST_E_PROVIDER_UNKNOWN);
}

TEST_F(VerifyTest, BlocksAgreeWithTheOpensslCommandLine) {
  auto& pki = Certificates();
  // A block of `winsim sign` passes `openssl cms -verify`.
  const auto file = Write(kProgramImage);
  Sign(file, pki.Signer());
  const std::string bytes = *hostfile::Read(file);
  const auto layout = resource::Locate(bytes);
  const auto folder = pki.pki.folder();
  // The first signedSize bytes are what the signature covers; the block itself lies outside them.
  hostfile::WriteAtomic(folder / "content", bytes.substr(0, layout.signedSize));
  hostfile::WriteAtomic(folder / "block.der",
                        bytes.substr(layout.signature->first, layout.signature->second));
  // RunShell throws when the command fails, so no further check is needed. -purpose any is given
  // because openssl otherwise expects an e-mail signing certificate.
  RunShell("openssl cms -verify -binary -inform DER -in " + ShellQuoted((folder / "block.der").string()) +
           " -content " + ShellQuoted((folder / "content").string()) + " -CAfile " +
           ShellQuoted(pki.Root().certificate.string()) + " -purpose any -out /dev/null");

  // A block of `openssl cms -sign` passes WinVerifyTrust.
  RunShell("openssl cms -sign -binary -md sha256 -outform DER -in " +
           ShellQuoted((folder / "content").string()) + " -signer " +
           ShellQuoted(pki.DeepSigner().certificate.string()) + " -inkey " +
           ShellQuoted(pki.DeepSigner().key.string()) + " -certfile " +
           ShellQuoted(pki.Intermediate().certificate.string()) + " -out " +
           ShellQuoted((folder / "openssl.der").string()));
  const std::string block = *hostfile::Read(folder / "openssl.der");
  // Rebuilds the file as content, openssl's block and a new trailer. The new signer differs from
  // the first one, so the subject shows which block was read.
  hostfile::WriteAtomic(file, bytes.substr(0, layout.signedSize) + block +
                                  resource::Trailer(block.size(), resource::kSignatureMagic));
  const VerifyResult answer = Verify(kPath);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.subject, L"O=Maker, CN=Deep Signer");
}

TEST_F(VerifyTest, AnOpenHandleIsVerifiedWhateverNowStandsAtItsPath) {
  Sign(Write(kProgramImage), Certificates().Signer());
  // Opened before the rename, so the handle stays with the signed file when its folder moves.
  const HANDLE opened = CreateFileW(kPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  // The folder is swapped for one that holds an unsigned file under the same name.
  std::filesystem::rename(Host(L"C:\\Files"), Host(L"C:\\Moved"));
  Write(kProgramImage);
  EXPECT_EQ(Verify(kPath, WINTRUST_ACTION_GENERIC_VERIFY_V2, opened).result, 0);
  // The counter-check: without the handle the same path leads to the unsigned file.
  EXPECT_EQ(Verify(kPath).result, TRUST_E_NOSIGNATURE);
  // `opened` keeps its old value, which now names nothing. Falling back to the path would give
  // TRUST_E_NOSIGNATURE, so the code expected next shows that no such fallback happens.
  CloseHandle(opened);
  // A handle that is no open file is no file to verify.
  EXPECT_EQ(Verify(kPath, WINTRUST_ACTION_GENERIC_VERIFY_V2, opened).result, CRYPT_E_FILE_ERROR);
}

TEST_F(VerifyTest, SignedPackageStillReadsAndVerifies) {
  const auto folder = Certificates().pki.folder();
  std::ofstream(folder / "p.wxs")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?><Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">"
         "<Product Id=\"*\" Name=\"Signed Package\" Language=\"1033\" Version=\"1.0.0.0\" "
         "Manufacturer=\"Maker\" "
         "UpgradeCode=\"11111111-2222-3333-4444-555555555555\"><Package InstallerVersion=\"200\" "
         "Compressed=\"yes\"/>"
         "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"/><Feature Id=\"Main\" Level=\"1\"/></Product></Wix>";
  const auto package = Host(L"C:\\Files\\package.msi");
  std::filesystem::create_directories(package.parent_path());
  RunShell("wixl -o " + ShellQuoted(package.string()) + " " + ShellQuoted((folder / "p.wxs").string()));
  // The signature must leave the package readable by other tools, which the msiinfo call below
  // checks through the product name.
  Sign(package, Certificates().Signer());
  EXPECT_EQ(Verify(L"C:\\Files\\package.msi").result, 0);
  EXPECT_NE(RunShell("msiinfo suminfo " + ShellQuoted(package.string())).find("Signed Package"),
            std::string::npos);
}

TEST_F(VerifyTest, ToolSignsAndVerifies) {
  auto& pki = Certificates();
  const auto file = Write(kProgramImage);
  const std::string tool = ShellQuoted(WINSIM_TOOL);
  // The file is still unsigned here: the tool has to report that through its exit status, which
  // RunShell turns into an exception.
  EXPECT_THROW(RunShell(tool + " verify " + ShellQuoted(file.string())), std::runtime_error);
  RunShell(tool + " sign " + ShellQuoted(file.string()) + " --cert " +
           ShellQuoted(pki.DeepSigner().certificate.string()) + " --key " +
           ShellQuoted(pki.DeepSigner().key.string()) + " --chain " +
           ShellQuoted(pki.Intermediate().certificate.string()));
  EXPECT_EQ(RunShell(tool + " verify " + ShellQuoted(file.string())),
            "0x00000000 valid\nsubject: O=Maker, CN=Deep Signer\n");
  // The key belongs to another certificate than the one given, so signing has to fail.
  EXPECT_THROW(RunShell(tool + " sign " + ShellQuoted(file.string()) + " --cert " +
                        ShellQuoted(pki.Signer().certificate.string()) + " --key " +
                        ShellQuoted(pki.DeepSigner().key.string())),
               std::runtime_error);
}

}  // namespace
}  // namespace winsim::trust

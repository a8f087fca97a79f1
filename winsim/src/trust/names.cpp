// Certificate names in the X.500 text form that Windows gives them.
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

#include <winsim/text.h>
#include <winsim/trust.h>

#include "openssl_util.h"

namespace winsim::trust {
namespace {

// The keys Windows writes for attribute types; others appear as OID.<dotted>.
std::wstring Key(const ASN1_OBJECT* type) {
  switch (OBJ_obj2nid(type)) {
    case NID_countryName:
      return L"C";
    case NID_stateOrProvinceName:
      return L"S";
    case NID_localityName:
      return L"L";
    case NID_organizationName:
      return L"O";
    case NID_organizationalUnitName:
      return L"OU";
    case NID_commonName:
      return L"CN";
    case NID_pkcs9_emailAddress:
      return L"E";
    case NID_streetAddress:
      return L"STREET";
    case NID_serialNumber:
      return L"SERIALNUMBER";
    case NID_domainComponent:
      return L"DC";
    default:
      break;
  }
  // The last argument, 1, asks for the dotted number even where OpenSSL has a name for the type:
  // businessCategory comes out as OID.2.5.4.15.
  char dotted[128];
  const int length = OBJ_obj2txt(dotted, sizeof dotted, type, 1);
  return L"OID." + FromUtf8(std::string_view(dotted, length > 0 ? static_cast<size_t>(length) : 0));
}

// Certificates store text in several ASN.1 string types. Going through UTF-8 gives them one path
// to wide text. A value that cannot be converted becomes an empty string, so the entry still
// appears as its key and an equals sign.
std::wstring Value(const ASN1_STRING* data) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  // OpenSSL allocated the buffer, so the text is copied out before the buffer is freed.
  std::wstring value = FromUtf8(std::string_view(reinterpret_cast<const char*>(utf8), length));
  OPENSSL_free(utf8);
  return value;
}

// Values with separators, quotes, line breaks or outer blanks are quoted,
// their quotes doubled.
std::wstring Quoted(const std::wstring& value) {
  const bool special = value.find_first_of(L",+=\"<>#;\r\n") != std::wstring::npos;
  // front and back are undefined on an empty string, hence the test for empty first. An empty
  // value is written without quotes.
  const bool outerBlank = !value.empty() && (value.front() == L' ' || value.back() == L' ');
  if (!special && !outerBlank) return value;
  std::wstring quoted = L"\"";
  // The value Say "hi" becomes "Say ""hi""" with the outer quotes.
  for (wchar_t c : value) {
    if (c == L'"') quoted += L'"';
    quoted += c;
  }
  return quoted + L"\"";
}

}  // namespace

std::wstring X500Name(const X509_NAME* name) {
  std::wstring text;
  int previousSet = -1;
  // Entries are written in the order the certificate stores them, not reversed.
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries with the same set number belong to one multi-valued part of the name. Sets 0, 1, 1,
    // 2 give O=Maker, OU=A + OU=B, CN=C.
    if (i > 0) text += set == previousSet ? L" + " : L", ";
    previousSet = set;
    text += Key(X509_NAME_ENTRY_get_object(entry)) + L"=" + Quoted(Value(X509_NAME_ENTRY_get_data(entry)));
  }
  return text;
}

std::wstring SubjectName(std::string_view der) {
  // d2i_X509 moves the pointer it is given past the bytes it parsed, so it gets a local one.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  OsslPtr<X509> certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  if (!certificate) throw TrustError("not a certificate: " + LastOpenSslError());
  return X500Name(X509_get_subject_name(certificate.get()));
}

}  // namespace winsim::trust

DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize) {
  // The text stays empty for a missing certificate, another name type or string type, or bytes
  // that do not parse. The caller then gets 1, the length of the terminator alone, and not an
  // error.
  std::wstring text;
  if (certificate && certificate->pbCertEncoded && type == CERT_NAME_RDN_TYPE && typePara &&
      *static_cast<const DWORD*>(typePara) == CERT_X500_NAME_STR) {
    const auto* bytes = certificate->pbCertEncoded;
    winsim::trust::OsslPtr<X509> x509(d2i_X509(nullptr, &bytes, certificate->cbCertEncoded));
    if (x509)
      text = winsim::trust::X500Name((flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x509.get())
                                                                     : X509_get_subject_name(x509.get()));
  }
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (!name || nameSize == 0) return needed;
  // A short buffer truncates the text but leaves room for the terminator: 15 characters into a
  // buffer of 5 copy 4, and the call returns 5.
  const DWORD copied = std::min<DWORD>(needed - 1, nameSize - 1);
  std::copy_n(text.data(), copied, name);
  name[copied] = L'\0';
  return copied + 1;
}

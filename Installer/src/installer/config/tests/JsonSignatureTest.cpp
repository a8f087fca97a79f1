/*
 * Pins the canonical text that signatures are made over and checks the digest, encryption, Base64
 * and signing code, partly against the OpenSSL command line. A signature covers the document's
 * canonical text without the top-level signature member, and travels in that member as Base64.
 * Signing takes the public key and verifying takes the private one. Settings documents can carry
 * two signatures with separate keys, one for the immutable part and one for the whole, and the
 * whole one leaves out the immutable part's signature.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "KeyFixture.h"
#include "config/CanonicalText.h"
#include "config/JsonCrypto.h"
#include "config/JsonSettingsManager.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

struct CanonicalCase {
  const char* document;
  const char* text;
};

// An integer is cut to its low 32 bits and read as signed, so 4294967297 (2^32 + 1) becomes 1 and
// 2147483648 becomes -2147483648; a number written with a point or exponent gets six decimals.
// Nulls and arrays inside an array are dropped, and an array with nothing left is a lone closing
// bracket. Names sort by byte value, so B comes before a. A change to this text invalidates
// signatures made over the old one.
TEST(CanonicalTextTest, TextOfDocuments) {
  const CanonicalCase cases[] = {
      {R"({"b": [1, "x", null, [2], {"c": true}], "a": {}, "n": null, "f": 1.5, "e": []})",
       "{a:{},b:[1,x,{c:true}],e:],f:1.500000,n:}"},
      {"{}", "{}"},
      {R"({"a": "1,b:2"})", "{a:1,b:2}"},
      {R"({"a": "1", "b": "2"})", "{a:1,b:2}"},
      {R"({"a": 1, "b": 2})", "{a:1,b:2}"},
      {R"({"a": 1.0})", "{a:1.000000}"},
      {R"({"a": 1e0})", "{a:1.000000}"},
      {R"({"a": 0.1, "b": 1.50000001})", "{a:0.100000,b:1.500000}"},
      {R"({"a": 4294967297, "b": 4294967295, "c": -5, "d": 2147483648})", "{a:1,b:-1,c:-5,d:-2147483648}"},
      {R"({"a": null, "b": ""})", "{a:,b:}"},
      {R"({"a": [null, [], [1]]})", "{a:]}"},
      {R"({"a": false, "b": true})", "{a:false,b:true}"},
      {R"({"ab": 1, "a": 2, "B": 3, "\u00e9": 4})", "{B:3,a:2,ab:1,\xc3\xa9:4}"},
      {R"({"q": "say \"hi\"", "o": {"z": {"y": [{}]}}})", "{o:{z:{y:[{}]}},q:say \"hi\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalText(json::parse(c.document)), c.text) << c.document;
    // An ordered document keeps its members as written, so this shows that CanonicalText sorts
    // them itself.
    EXPECT_EQ(CanonicalText(ordered_json::parse(c.document)), c.text) << c.document;
  }
}

TEST(CanonicalTextTest, DigestIsSha512OfTheTextInUpperCaseHex) {
  const json document = json::parse(R"({"b": [1, "x"], "a": {"c": 2.5}})");
  const std::string digest = CalculateDigest(document);
  // printf adds no newline that would be hashed too; the 64 digest bytes are 128 hex digits, which
  // cut keeps without the input name that -r puts after them.
  const std::string expected = testkeys::Run("printf '%s' '{a:{c:2.500000},b:[1,x]}' | " OPENSSL_PROGRAM
                                             " dgst -sha512 -r | cut -c1-128 | tr a-f A-F | tr -d '\\n'");
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(digest, CalculateDigest(ordered_json::parse(R"({"a": {"c": 2.5}, "b": [1, "x"]})")));
  EXPECT_THROW(CalculateDigest(json::array()), std::invalid_argument);
}

TEST(JsonCryptoTest, EncryptsInBlocksAndDecryptsBack) {
  const auto& key = testkeys::First();
  const std::string text(200, 'z');
  const std::string cipher = RsaEncrypt(text, key.publicDer);
  // The 200 bytes do not fit in two blocks, since padding takes up part of each 128-byte block.
  EXPECT_EQ(cipher.size(), 3u * 128u);
  EXPECT_EQ(RsaDecrypt(cipher, key.privateDer), text);
  // Even an empty text makes one block, so an empty cipher is malformed, as is one cut to 200
  // bytes, which is not a multiple of 128.
  EXPECT_EQ(RsaEncrypt("", key.publicDer).size(), 128u);
  EXPECT_THROW(RsaDecrypt("", key.privateDer), std::runtime_error);
  EXPECT_THROW(RsaDecrypt(cipher.substr(0, 200), key.privateDer), std::runtime_error);
  EXPECT_THROW(RsaDecrypt(cipher, testkeys::Second().privateDer), std::runtime_error);
  EXPECT_THROW(RsaEncrypt("x", "not a key"), std::runtime_error);
}

TEST(JsonCryptoTest, Base64) {
  // The 100 bytes make 136 characters, enough to show the line breaks that OpenSSL's Base64 filter
  // puts in after 64 unless told not to.
  EXPECT_EQ(Base64Encode(std::string(100, 'a')).find('\n'), std::string::npos);
  const std::pair<std::string, std::string> kTexts[] = {{"", ""},
                                                        {"a", "YQ=="},
                                                        {"ab", "YWI="},
                                                        {"abc", "YWJj"},
                                                        {std::string("\xff\xfe\0", 3), "//4A"},
                                                        {"abcd", "YWJjZA=="}};
  for (const auto& [bytes, text] : kTexts) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(Base64Decode(Base64Encode(std::string(1000, '\x80'))), std::string(1000, '\x80'));
}

TEST(JsonCryptoTest, Base64DecodeRefusesAnyOtherText) {
  // Decoding is strict about unused bits too. In YR== the R is 17, binary 010001, and its low four
  // bits belong to no byte; they must be zero, as in YQ==.
  const char* const kRefused[] = {
      "YW\nJjZA==",  // a line break
      "YWJj\n",      // a line break at the end
      " YWJj",       // a blank at the start
      "YWJj ",       // and at the end
      "YW*jZA==",    // a character outside the alphabet
      "YW-jZA==",    // the URL alphabet's
      "YWJjZA",      // padding left out
      "YWJjZA=",     // padding cut short
      "YQ==YWJj",    // padding inside
      "YR==",        // bits below the last byte
      "YWJ=",        // those bits with one padding
      "====",        // nothing but padding
  };
  for (const char* text : kRefused) EXPECT_THROW(Base64Decode(text), std::runtime_error) << text;
}

// A document signed outside the installer, with the OpenSSL command line.
class SignedDocumentTest : public ::testing::Test {
 protected:
  // The canonical text of Document() without its signature; the two must be changed together.
  static constexpr const char* kCanonical = "{list:[1,two],name:quorvel,nested:{flag:1}}";
  std::string Document(const std::string& signature) const {
    return R"({"name": "quorvel", "list": [1, "two"], "nested": {"flag": 1}, "signature": ")" + signature +
           R"("})";
  }
  JsonSettingsManager manager;
};

TEST_F(SignedDocumentTest, OpenSslSignatureVerifies) {
  const std::string signature = testkeys::OpenSslSignature(kCanonical, testkeys::First());
  // Two encrypted blocks of 128 bytes are 256 bytes, or 86 groups of four Base64 characters.
  EXPECT_EQ(signature.size(), 344u);
  EXPECT_TRUE(manager.VerifySignature(json::parse(Document(signature)), testkeys::First().privateDer));
  // Member order and layout play no part.
  const std::string reordered = R"({"signature": ")" + signature +
                                R"(",
      "nested": {"flag": 1}, "list": [1, "two"], "name": "quorvel"})";
  EXPECT_TRUE(manager.VerifySignature(json::parse(reordered), testkeys::First().privateDer));
  EXPECT_TRUE(manager.messages.empty());
}

TEST_F(SignedDocumentTest, ChangedDocumentsFail) {
  const std::string signature = testkeys::OpenSslSignature(kCanonical, testkeys::First());
  const json good = json::parse(Document(signature));
  json changedValue = good;
  changedValue["nested"]["flag"] = 0;
  json removed = good;
  removed.erase("list");
  json added = good;
  added["extra"] = "x";
  json renamed = good;
  renamed["Name"] = renamed["name"];
  renamed.erase("name");
  for (const json& document : {changedValue, removed, added, renamed})
    EXPECT_FALSE(manager.VerifySignature(document, testkeys::First().privateDer)) << document.dump();
  // A signature that decrypts but does not match gives false without a message.
  EXPECT_TRUE(manager.messages.empty());
}

TEST_F(SignedDocumentTest, SignatureOfAnotherKeyFailsWithTheLibraryMessage) {
  const std::string signature = testkeys::OpenSslSignature(kCanonical, testkeys::Second());
  EXPECT_FALSE(manager.VerifySignature(json::parse(Document(signature)), testkeys::First().privateDer));
  // Decryption with the wrong key ends in an error, unlike a plain mismatch, and that error is the
  // one message.
  EXPECT_EQ(manager.messages.size(), 1u);
}

TEST_F(SignedDocumentTest, MissingOrMalformedSignatures) {
  EXPECT_FALSE(manager.VerifySignature(json::parse(R"({"a": 1})"), testkeys::First().privateDer));
  EXPECT_FALSE(
      manager.VerifySignature(json::parse(R"({"a": 1, "signature": 5})"), testkeys::First().privateDer));
  EXPECT_TRUE(manager.messages.empty());
  const std::string signature = testkeys::OpenSslSignature(kCanonical, testkeys::First());
  EXPECT_FALSE(manager.VerifySignature(json::parse(Document("")), testkeys::First().privateDer));
  EXPECT_FALSE(
      manager.VerifySignature(json::parse(Document(signature.substr(0, 200))), testkeys::First().privateDer));
  // One message for each of the last two: empty text decodes to no cipher block, and 200
  // characters decode to 150 bytes, not a multiple of 128. Messages add up over VerifySignature
  // calls.
  EXPECT_EQ(manager.messages.size(), 2u);
}

TEST(JsonSignTest, SignaturesDifferAndBothVerify) {
  JsonSettingsManager manager;
  ordered_json first = ordered_json::parse(R"({"signature": "old", "b": 1, "a": [true]})");
  ordered_json second = first;
  ASSERT_TRUE(manager.Sign(first, testkeys::First().publicDer));
  ASSERT_TRUE(manager.Sign(second, testkeys::First().publicDer));
  // Encryption pads with random bytes, so signing the same document twice gives different
  // signatures.
  EXPECT_NE(first["signature"], second["signature"]);
  // The old signature stood first; Sign removes it and adds the new one at the end.
  EXPECT_EQ(first.items().begin().key(), "b");
  EXPECT_EQ((--first.end()).key(), "signature");
  EXPECT_EQ(first["signature"].get<std::string>().size(), 344u);
  for (const auto& signed_ : {first, second})
    EXPECT_TRUE(manager.VerifySignature(json::parse(signed_.dump(2)), testkeys::First().privateDer));

  json sorted = json::parse(R"({"x": {"signature": "inner"}})");
  ASSERT_TRUE(manager.Sign(sorted, testkeys::First().publicDer));
  EXPECT_TRUE(manager.VerifySignature(sorted, testkeys::First().privateDer));
  // Only the top-level signature member is left out of the text; one deeper down is signed like
  // other data.
  sorted["x"]["signature"] = "changed";
  EXPECT_FALSE(manager.VerifySignature(sorted, testkeys::First().privateDer));
}

TEST(JsonSignTest, FailedSigningIsReported) {
  JsonSettingsManager manager;
  ordered_json document = ordered_json::parse(R"({"a": 1, "signature": "old"})");
  EXPECT_FALSE(manager.Sign(document, "not a key"));
  // The old signature is gone even though signing failed, so after a false result the document
  // carries none.
  EXPECT_FALSE(document.contains("signature"));
  EXPECT_EQ(manager.messages.size(), 1u);
  ordered_json notAnObject = ordered_json::array();
  EXPECT_ANY_THROW(manager.Sign(notAnObject, testkeys::First().publicDer));
}

// A settings document: the immutable part signed with one key, the whole
// document (without the immutable part's signature) with another.
class SettingsSignaturesTest : public ::testing::Test {
 protected:
  // Canonical texts of what Document() builds, with both signature members left out; a change
  // there needs the same change here.
  static constexpr const char* kImmutableText = "{configId:abc,version:1.0}";
  static constexpr const char* kWholeText =
      "{applicationSettings:{immutable:{configId:abc,version:1.0},mutable:{appTrack:1}},installerSettings:{"
      "runApplication:1}}";

  json Document(const std::string& immutableSignature, const std::string& signature) const {
    json document = json::parse(R"({
      "applicationSettings": {"immutable": {"configId": "abc", "version": "1.0"}, "mutable": {"appTrack": 1}},
      "installerSettings": {"runApplication": 1}})");
    // An empty argument leaves the member out altogether, which CheckSignatures accepts, whereas a
    // wrong signature fails.
    if (!immutableSignature.empty())
      document["applicationSettings"]["immutable"]["signature"] = immutableSignature;
    document["signature"] = signature;
    return document;
  }
  bool Check(const json& document) {
    return manager.CheckSignatures(document, testkeys::First().privateDer, testkeys::Second().privateDer);
  }
  JsonSettingsManager manager;
};

TEST_F(SettingsSignaturesTest, BothSignaturesAreChecked) {
  const std::string immutable = testkeys::OpenSslSignature(kImmutableText, testkeys::First());
  const std::string whole = testkeys::OpenSslSignature(kWholeText, testkeys::Second());
  EXPECT_TRUE(Check(Document(immutable, whole)));
  // Without its own signature the immutable part is covered by the whole one only.
  EXPECT_TRUE(Check(Document("", whole)));
  // Another valid immutable signature leaves the whole signature intact.
  EXPECT_TRUE(Check(Document(testkeys::OpenSslSignature(kImmutableText, testkeys::First()), whole)));

  // The whole signature is good here, as it does not cover the immutable one; the failure comes
  // from the immutable part being signed with the wrong key.
  EXPECT_FALSE(Check(Document(testkeys::OpenSslSignature(kImmutableText, testkeys::Second()), whole)));
  json tampered = Document(immutable, whole);
  tampered["installerSettings"]["runApplication"] = 0;
  EXPECT_FALSE(Check(tampered));
  json immutableChanged = Document("", whole);
  immutableChanged["applicationSettings"]["immutable"]["configId"] = "other";
  EXPECT_FALSE(Check(immutableChanged));
}

TEST_F(SettingsSignaturesTest, SignSettingsIsTheCounterpartOfTheCheck) {
  ordered_json document = ordered_json::parse(Document("stale", "stale").dump());
  manager.SignSettings(document, testkeys::First().publicDer, testkeys::Second().publicDer);
  EXPECT_TRUE(manager.messages.empty());
  EXPECT_NE(document["applicationSettings"]["immutable"]["signature"], "stale");
  EXPECT_EQ((--document.end()).key(), "signature");
  EXPECT_EQ(document.begin().key(), "applicationSettings");
  EXPECT_TRUE(Check(json::parse(document.dump())));

  // With no immutable part there is one signature to make, and the check accepts the document with
  // that alone.
  json withoutApplicationSettings = json::parse(R"({"a": 1})");
  manager.SignSettings(withoutApplicationSettings, testkeys::First().publicDer, testkeys::Second().publicDer);
  EXPECT_TRUE(Check(withoutApplicationSettings));
}

}  // namespace

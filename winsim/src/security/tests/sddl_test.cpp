// Security descriptors as SDDL text, both ways, with mandatory labels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/security.h>

namespace {

// The descriptor of `sddl` as text again, with the parts of `info`.
std::wstring RoundTrip(const std::wstring& sddl, SECURITY_INFORMATION info) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  // The converter returns one block from the local heap, released below with LocalFree.
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   &size));
  // The size the converter reports must equal the length computed from the descriptor's own parts.
  EXPECT_EQ(GetSecurityDescriptorLength(descriptor), size);
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, info, &text,
                                                                   nullptr));
  // Building a std::wstring from null is undefined, so a text still null after a failed conversion
  // becomes an empty string. The copy is taken before the text is freed.
  const std::wstring result = text ? text : L"";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

// LABEL_SECURITY_INFORMATION is what asks for the S: part with the mandatory label; the rest of a
// SACL would need SACL_SECURITY_INFORMATION.
constexpr SECURITY_INFORMATION kAll = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;

// The comparison is exact, so each text must already be in the form the writer produces: parts in
// the order O, G, D, S and well-known SIDs by their two-letter aliases.
TEST(Sddl, TextComesBackAsItWasWritten) {
  const wchar_t* texts[] = {
      L"O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)",
      L"O:BAG:BAD:(A;;0xb;;;IU)(A;;0xb;;;BA)(A;;0xb;;;SY)S:(ML;;NX;;;ME)",
      L"D:P(A;OICI;FA;;;SY)(D;;GW;;;S-1-5-21-1-2-3-1001)",
      L"O:S-1-5-21-1-2-3-1001D:AI(A;ID;0x1200a9;;;BU)",
      L"S:(ML;;NWNRNX;;;HI)",
  };
  for (const wchar_t* text : texts) EXPECT_EQ(RoundTrip(text, kAll), text);
  // Owner, group and label are in the descriptor but not asked for, so the text has to leave them
  // out.
  EXPECT_EQ(RoundTrip(L"O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)", DACL_SECURITY_INFORMATION),
            L"D:(A;;0xb;;;WD)");
}

TEST(Sddl, TheBinaryFormHasTheWindowsLayout) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:(A;;0xb;;;WD)S:(ML;;NX;;;LW)",
                                                                   SDDL_REVISION_1, &descriptor, nullptr));
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  const auto* base = static_cast<const BYTE*>(descriptor);
  // Equality rather than a bit test also rules out extra flags, such as SE_DACL_PROTECTED, which
  // only a D:P text should set.
  EXPECT_EQ(header->Control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);
  // In a self-relative descriptor the parts are found by byte offsets from its start, not by
  // pointers.
  const auto* sacl = reinterpret_cast<const ACL*>(base + header->Sacl);
  ASSERT_EQ(sacl->AceCount, 1);
  // A mandatory label ACE has the same layout as ACCESS_ALLOWED_ACE (header, mask, SID), and the
  // first ACE directly follows the ACL header.
  const auto* label = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(base + header->Sacl + sizeof(ACL));
  EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label->Mask, SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP);
  const auto* labelSid = reinterpret_cast<const SID*>(&label->SidStart);
  // The authority is six bytes with the highest first, so the 16 of S-1-16-4096 sits in the last
  // one.
  EXPECT_EQ(labelSid->IdentifierAuthority.Value[5], 16);
  EXPECT_EQ(labelSid->SubAuthority[0], SECURITY_MANDATORY_LOW_RID);
  const auto* owner = reinterpret_cast<const SID*>(base + header->Owner);
  // BA stands for S-1-5-32-544, so the alias number is the second subauthority.
  EXPECT_EQ(owner->SubAuthority[1], DOMAIN_ALIAS_RID_ADMINS);
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
  LocalFree(descriptor);
}

TEST(Sddl, BadTextAndBadDescriptorsAreRefused) {
  // Most entries break one rule in an otherwise good text: a label ACE in the DACL, an allow ACE
  // in the SACL, a missing bracket, or the mask 0x123456789, which needs more than 32 bits.
  const wchar_t* texts[] = {
      L"O:XX",
      L"D:(A;;0xb;;;WD",
      L"D:(Q;;0xb;;;WD)",
      L"D:(A;;ZZ;;;WD)",
      L"D:(ML;;NX;;;LW)",
      L"S:(A;;0xb;;;WD)",
      L"X:BA",
      L"D:(A;;0x123456789;;;WD)",
      L"D:(A;QQ;0xb;;;WD)",
      L"D:(A;;0xb;{guid};;WD)",
      L"O:S-1",
  };
  for (const wchar_t* text : texts) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_FALSE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
        << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << text;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The text itself is well formed, an empty DACL, so the revision 2 is what must be refused, and
  // with its own error code.
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", 2, &descriptor, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);

  // A descriptor whose owner lies past its parts.
  std::vector<BYTE> bytes(64 * 1024 + 64, 0);
  auto* header = reinterpret_cast<SECURITY_DESCRIPTOR_RELATIVE*>(bytes.data());
  header->Revision = SECURITY_DESCRIPTOR_REVISION;
  header->Control = SE_SELF_RELATIVE;
  // The offset 65544 is still inside the 65600 bytes of the buffer, so a reader that follows it
  // stays within the test's own memory.
  header->Owner = 64 * 1024 + 8;
  EXPECT_EQ(GetSecurityDescriptorLength(bytes.data()), 0u);
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1, kAll,
                                                                    &text, nullptr));
  // With every offset zero no part is present, and the length is just that of the fixed header.
  header->Owner = 0;
  EXPECT_EQ(GetSecurityDescriptorLength(bytes.data()), sizeof(SECURITY_DESCRIPTOR_RELATIVE));
}

}  // namespace

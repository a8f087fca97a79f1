/*
 * Checks the binary layout of SIDs and access lists and their conversion to and from text. The SID
 * tests compare one identity made in two ways and send texts through both conversions. The list
 * test builds an entry in a plain buffer and checks offsets and sizes, then the errors for a full
 * list, a bad index and a short buffer.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/security.h>

#include "sid_text.h"

#include <cstring>
#include <string>

namespace {

TEST(Sid, WorldSidFromAuthorityAndWellKnownType) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(SidText(sid), L"S-1-1-0");
  EXPECT_EQ(GetLengthSid(sid), 12u);
  // Revision 1, one sub-authority, the authority 1 with its highest byte first, then the
  // sub-authority 0 in four bytes.
  const BYTE expected[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(sid, expected, sizeof(expected)), 0);

  BYTE wellKnown[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(wellKnown);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, wellKnown, &size));
  EXPECT_TRUE(EqualSid(sid, wellKnown));
  FreeSid(sid);

  // Four bytes are too few, so the call must report the 16 it needs: 8 plus two sub-authorities of
  // 4.
  size = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, wellKnown, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 16u);
}

TEST(Sid, TextRoundTripAndBadTexts) {
  for (const wchar_t* text :
       {L"S-1-5-21-1004336348-1177238915-682003330-1001", L"S-1-5-32-544", L"S-1-0-0"}) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(text, &sid)) << text;
    EXPECT_EQ(SidText(sid), text);
    LocalFree(sid);
  }
  // In order: too short twice, a wrong revision, a part that is no number, an empty part, and
  // 2^32, one more than a sub-authority can hold.
  for (const wchar_t* text : {L"", L"S-1", L"S-2-1-0", L"S-1-x-0", L"S-1-1--0", L"S-1-1-4294967296"}) {
    PSID sid = nullptr;
    EXPECT_FALSE(ConvertStringSidToSidW(text, &sid)) << text;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
  }
}

TEST(Acl, LayoutOfAnAllowEntry) {
  BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(world);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));

  alignas(4) BYTE buffer[64];
  auto* acl = reinterpret_cast<PACL>(buffer);
  // SidStart is already the first DWORD of the SID, so it is taken off once: 8 + 12 - 4 + 12 = 28,
  // exactly enough for one entry.
  const DWORD length = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(world);
  ASSERT_TRUE(InitializeAcl(acl, length, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x1F01FF, world));
  EXPECT_EQ(acl->AclRevision, ACL_REVISION);
  EXPECT_EQ(acl->AclSize, 28);
  EXPECT_EQ(acl->AceCount, 1);

  LPVOID raw = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &raw));
  EXPECT_EQ(static_cast<BYTE*>(raw), buffer + 8);
  auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Header.AceFlags, 0);
  EXPECT_EQ(ace->Header.AceSize, 20);
  EXPECT_EQ(ace->Mask, 0x1F01FFu);
  EXPECT_TRUE(EqualSid(&ace->SidStart, world));

  // The buffer has room left, but the list was initialized with 28 bytes and they are used up. The
  // count stays 1, so index 1 is out of range below.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, world));
  EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
  EXPECT_FALSE(GetAce(acl, 1, &raw));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InitializeAcl(acl, 4, ACL_REVISION));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace

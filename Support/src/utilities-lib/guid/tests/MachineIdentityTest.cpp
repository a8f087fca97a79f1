#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <winsim/com.h>
#include <winsim/testing/machine_test.h>

#include "guid/MachineIdentity.h"

namespace {

class MachineIdentityTest : public winsim::testing::MachineTest {};

TEST_F(MachineIdentityTest, SerialNumbersMustBeOneWordOtherThanNone) {
  const std::pair<std::string, std::wstring> cases[] = {
      {R"("MB-1234XYZ")", L"MB-1234XYZ"},
      {R"("NoneSuch42")", L"NoneSuch42"},
      {R"("To be filled by O.E.M.")", L""},
      {R"("none")", L""},
      {R"("NONE")", L""},
      {R"("")", L""},
      {"null", L""},
  };
  for (const auto& [json, expected] : cases) {
    SetSetting("/hardware/baseBoard", R"({"serialNumber": )" + json + "}");
    EXPECT_EQ(GetBaseBoardSerialNumber(), expected) << json;
  }
}

TEST_F(MachineIdentityTest, SystemUuidMustBeABareGuid) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"4C4C4544-0042-3510-8052-B4C04F4E4B32", L"4C4C4544-0042-3510-8052-B4C04F4E4B32"},
      {"4c4c4544-0042-3510-8052-b4c04f4e4b32", L"4c4c4544-0042-3510-8052-b4c04f4e4b32"},
      {"{4C4C4544-0042-3510-8052-B4C04F4E4B32}", L""},
      {"Not Available", L""},
  };
  for (const auto& [uuid, expected] : cases) {
    SetSetting("/hardware/systemProduct", R"({"uuid": ")" + uuid + R"("})");
    EXPECT_EQ(GetSystemProductUuid(), expected) << uuid.c_str();
  }
}

TEST_F(MachineIdentityTest, BoardProductIsAnyText) {
  SetSetting("/hardware/baseBoard", R"({"product": "0KM5PX  A01"})");
  EXPECT_EQ(GetBaseBoardProduct(), L"0KM5PX  A01");
  SetSetting("/hardware/baseBoard", R"({"product": null})");
  EXPECT_EQ(GetBaseBoardProduct(), L"");
}

TEST_F(MachineIdentityTest, WorksOnThreadsInEitherApartment) {
  SetSetting("/hardware/baseBoard", R"({"product": "Board"})");
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(GetBaseBoardProduct(), L"Board");
    // The thread's own initialisation is left in place.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();
  std::thread([] {
    EXPECT_EQ(GetBaseBoardProduct(), L"Board");
    // Nothing is left initialised behind the call.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

}  // namespace

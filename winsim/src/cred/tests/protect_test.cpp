#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include <winsim/dpapi.h>
#include <winsim/errors.h>
#include <winsim/memory.h>
#include <winsim/testing/machine_test.h>

namespace {

namespace fs = std::filesystem;

constexpr char kOtherUser[] = R"("S-1-5-21-1004336348-1177238915-682003330-1002")";

class ProtectTest : public winsim::testing::MachineTest {
 protected:
  static DATA_BLOB Blob(std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  }
  static std::string Take(DATA_BLOB& blob) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
  }
  static std::string Protect(std::string data, std::string entropy = "",
                             DWORD flags = CRYPTPROTECT_UI_FORBIDDEN) {
    DATA_BLOB in = Blob(data), extra = Blob(entropy), out{};
    EXPECT_TRUE(CryptProtectData(&in, L"Proxy password", entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                                 flags, &out))
        << GetLastError();
    return Take(out);
  }
  struct Opened {
    std::string data;
    std::wstring description;
  };
  // The data, or the error of the call.
  static std::variant<Opened, DWORD> Unprotect(std::string blob, std::string entropy = "") {
    DATA_BLOB in = Blob(blob), extra = Blob(entropy), out{};
    LPWSTR description = nullptr;
    if (!CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out))
      return GetLastError();
    Opened opened{Take(out), description};
    LocalFree(description);
    return opened;
  }
};

TEST_F(ProtectTest, OnlyTheSameUserOpensWhatWasProtected) {
  const std::string secret = "pa55word";
  const std::string blob = Protect(secret, "proxy");
  EXPECT_EQ(blob.find(secret), std::string::npos) << "never in clear";
  EXPECT_NE(Protect(secret, "proxy"), blob) << "a fresh seal each time";
  const auto opened = Unprotect(blob, "proxy");
  ASSERT_TRUE(std::holds_alternative<Opened>(opened)) << std::get<DWORD>(opened);
  EXPECT_EQ(std::get<Opened>(opened).data, secret);
  EXPECT_EQ(std::get<Opened>(opened).description, L"Proxy password");
  EXPECT_EQ(std::get<Opened>(Unprotect(Protect(""))).data, "") << "empty data round-trips";

  const std::string machineWide = Protect(secret, "", CRYPTPROTECT_LOCAL_MACHINE);
  const fs::path keys = root() / "system" / "protect";
  for (const auto& entry : fs::directory_iterator(keys)) {
    if (entry.path().extension() != ".key") continue;
    EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << entry.path();
  }

  SetSetting("/userSid", kOtherUser);
  EXPECT_EQ(std::get<DWORD>(Unprotect(blob, "proxy")), static_cast<DWORD>(NTE_BAD_KEY_STATE));
  EXPECT_EQ(std::get<Opened>(Unprotect(machineWide)).data, secret) << "any user of the machine";
}

TEST_F(ProtectTest, AChangedBlobOrOtherEntropyIsInvalidData) {
  const std::string blob = Protect("pa55word", "proxy");
  const struct {
    const char* name;
    std::function<std::string(std::string)> change;
    std::string entropy;
  } cases[] = {
      {"other entropy", [](std::string b) { return b; }, "other"},
      {"no entropy", [](std::string b) { return b; }, ""},
      {"last byte",
       [](std::string b) {
         b.back() ^= 1;
         return b;
       },
       "proxy"},
      {"description",
       [](std::string b) {
         b[30] ^= 1;
         return b;
       },
       "proxy"},
      {"truncated", [](std::string b) { return b.substr(0, b.size() - 1); }, "proxy"},
      {"header only", [](std::string b) { return b.substr(0, 26); }, "proxy"},
      {"empty", [](std::string) { return std::string(); }, "proxy"},
      {"not a blob", [](std::string) { return std::string("pa55word"); }, "proxy"},
      {"description past the end",
       [](std::string b) {
         b[25] = '\x7f';
         return b;
       },
       "proxy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::get<DWORD>(Unprotect(c.change(blob), c.entropy)), ERROR_INVALID_DATA) << c.name;
}

TEST_F(ProtectTest, BadArgumentsAndPromptsAreRefused) {
  std::string data = "x";
  DATA_BLOB in = Blob(data), out{}, broken{1, nullptr};
  CRYPTPROTECT_PROMPTSTRUCT prompt{sizeof(CRYPTPROTECT_PROMPTSTRUCT), 1, nullptr, L"?"};
  const struct {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"no input", [&] { return CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"no output", [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"bytes without a pointer",
       [&] { return CryptProtectData(&broken, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"unknown flag",
       [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0x8000, &out); },
       ERROR_INVALID_PARAMETER},
      {"a prompt", [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, &prompt, 0, &out); },
       ERROR_NOT_SUPPORTED},
      {"no input to open",
       [&] { return CryptUnprotectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"a prompt to open",
       [&] { return CryptUnprotectData(&in, nullptr, nullptr, nullptr, &prompt, 0, &out); },
       ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

}  // namespace

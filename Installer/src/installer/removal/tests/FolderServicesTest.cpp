// The services run from an edition's folders go; a service whose program only
// seems to lie there (a folder of a longer name, a ".." step out of it, a
// bare file name) stays.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "removal/FolderServices.h"

namespace RemovalTool {
namespace {

constexpr wchar_t kEditionFolder[] = L"C:\\Program Files (x86)\\Quorvel 2021\\";

class FolderServicesTest : public testing::EditionMachine {
 protected:
  bool ServiceThere(const wchar_t* name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
  }
};

TEST_F(FolderServicesTest, OnlyServicesRunFromTheFoldersGo) {
  struct Row {
    const wchar_t* name;
    const wchar_t* imagePath;  // as .reg text writes it
    bool goes;
  };
  const Row rows[] = {
      {L"Quoted", L"\\\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\quorvel-svc.exe\\\" -service", true},
      {L"Unquoted", L"C:\\\\Program Files (x86)\\\\quorvel 2021\\\\bin\\\\helper.exe /run", true},
      {L"Expanded", L"%ProgramFiles(x86)%\\\\Quorvel 2021\\\\crash.exe", true},
      {L"LongerName", L"\\\"C:\\\\Program Files (x86)\\\\Quorvel 2021 Beta\\\\svc.exe\\\"", false},
      {L"StepOut", L"\\\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\..\\\\Other\\\\svc.exe\\\"", false},
      {L"BareName", L"quorvel-svc.exe", false},
  };
  std::wstring reg;
  for (const Row& row : rows)
    reg += L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(row.name) +
           L"]\r\n\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n\"ImagePath\"=\"" + row.imagePath +
           L"\"\r\n\r\n";
  ImportReg(reg, KEY_WOW64_64KEY);
  for (const Row& row : rows) ASSERT_TRUE(ServiceThere(row.name)) << winsim::ToUtf8(row.name);

  DeleteServicesIn({L"C:\\Program Files\\Quorvel 2021\\", kEditionFolder});
  for (const Row& row : rows) EXPECT_EQ(ServiceThere(row.name), !row.goes) << winsim::ToUtf8(row.name);
}

}  // namespace
}  // namespace RemovalTool

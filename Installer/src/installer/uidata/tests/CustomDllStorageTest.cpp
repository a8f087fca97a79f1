#include <string>

#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "log/testing/LogCapture.h"
#include "storage/testing/UiDataModule.h"
#include "uidata/CustomDllStorage.h"

namespace {

class CustomDllStorageTest : public winsim::testing::MachineTest {};

TEST_F(CustomDllStorageTest, NormalisesPathsBeforeTheLookup) {
  const HMODULE module =
      GuiFramework::testing::MakeUiDataModule(L"C:\\app\\setup.exe", {{"ui/main.htm", "<html/>"}});
  ASSERT_NE(module, nullptr);
  TrelisInstaller::CustomDllStorage storage(module);
  EXPECT_EQ(storage.Load(L""), nullptr);
  struct Case {
    const wchar_t* path;
    bool found;
  };
  const Case cases[] = {
      {L"ui\\\\main.htm", true}, {L"//UI/Main.htm", true},     {L"\\ui\\main.htm", true},
      {L"ui//main.htm", false},  {L"ui\\\\\\main.htm", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto item = storage.Load(c.path);
    ASSERT_NE(item, nullptr);
    const std::string bytes =
        item->GetData() ? std::string(static_cast<const char*>(item->GetData()), item->GetSize()) : "";
    EXPECT_EQ(bytes, c.found ? "<html/>" : "") << winsim::ToUtf8(c.path);
    EXPECT_EQ(log.Count("was not found"), c.found ? 0u : 1u) << winsim::ToUtf8(c.path);
  }
}

}  // namespace

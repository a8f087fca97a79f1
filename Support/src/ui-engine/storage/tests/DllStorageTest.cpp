#include <string>

#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "log/testing/LogCapture.h"
#include "storage/DllStorage.h"
#include "storage/testing/UiDataModule.h"

namespace {

class DllStorageTest : public winsim::testing::MachineTest {};

std::string Bytes(const std::shared_ptr<GuiFramework::IStorageItem>& item) {
  if (!item || !item->GetData()) return {};
  return std::string(static_cast<const char*>(item->GetData()), item->GetSize());
}

TEST_F(DllStorageTest, PathsReachTheResourcesWhateverTheirCaseAndSeparators) {
  const HMODULE module = GuiFramework::testing::MakeUiDataModule(
      L"C:\\app\\setup.exe", {{"ui/main.htm", "<html/>"}, {"l10n/en.mo", "catalogue"}, {"ui/empty.htm", ""}});
  ASSERT_NE(module, nullptr);
  GuiFramework::DllStorage storage(module);
  struct Case {
    const wchar_t* path;
    const char* bytes;
    const char* error;  // the Error line, or none
  };
  const Case cases[] = {
      {L"ui/main.htm", "<html/>", nullptr},
      {L"UI/MAIN.HTM", "<html/>", nullptr},
      {L"/ui/main.htm", "<html/>", nullptr},
      {L"ui\\main.htm", "<html/>", nullptr},
      {L"l10n\\en.mo", "catalogue", nullptr},
      {L"l10n\\xx.mo", "", "The resource l10n/xx.mo UI-DATA was not found"},
      {L"ui\\\\main.htm", "", "The resource ui//main.htm UI-DATA was not found"},
      {L"ui/empty.htm", "", "ui/empty.htm UI-DATA is bad"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const auto item = storage.Load(c.path);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Bytes(item), c.bytes) << winsim::ToUtf8(c.path);
    if (c.error) {
      EXPECT_EQ(item->GetData(), nullptr);
      EXPECT_EQ(item->GetSize(), 0u);
      EXPECT_EQ(log.Count(c.error), 1u) << log.Text();
    }
  }
}

}  // namespace

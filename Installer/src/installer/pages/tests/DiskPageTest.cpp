// The disk-usage page: one row per fixed drive with its size, free space and
// the space the chosen modules need, built anew at every showing.
#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/ui_automation.h>

#include "pages/DiskView.h"
#include "pages/tests/PageTesting.h"

namespace TrelisInstaller {
namespace {

// Needs nothing beyond PageTest: the tests describe the drives in the machine's settings and the
// required space in the options.
class DiskPageTest : public testing::PageTest<DiskView, IPageSwitch> {};

TEST_F(DiskPageTest, OnlyFixedDrivesAreListedOnceWithTheRequiredSpace) {
  // C, F and G are fixed and should be listed; D and E are not. F's 1536 bytes are 1.5 KB, chosen
  // to show the rounding.
  SetSetting("/drives", R"([{"letter": "C", "folder": "drive_c", "type": "fixed", "capacity": 2147483648},
                            {"letter": "D", "folder": "drive_d", "type": "cdrom"},
                            {"letter": "E", "folder": "drive_e", "type": "removable"},
                            {"letter": "F", "folder": "drive_f", "type": "fixed", "capacity": 1536},
                            {"letter": "G", "folder": "drive_g", "type": "fixed"}])");
  // G's folder is never made: its space query fails.
  std::filesystem::create_directories(root() / "drive_f");
  // In megabytes, and the same for every drive.
  options().SetEstimatedSize(180);
  Open(L"free-disk-space.htm");
  // Open has already shown the page once; this second showing has to replace the table instead of
  // adding another.
  window->ShowView(page);

  ASSERT_EQ(Find(".table-container > table").size(), 1u) << "showing twice makes one table";
  EXPECT_EQ(Find("table th").size(), 4u);
  const auto names = Find(".disk-name");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(cppQuery::element_set(names[0]).text(), L"C:\\");
  EXPECT_EQ(cppQuery::element_set(names[1]).text(), L"F:\\");
  EXPECT_EQ(cppQuery::element_set(names[2]).text(), L"G:\\");
  // Three rows of four cells, read in row order, so a cell's index is row * 4 + column: name 0,
  // size 1, free space 2, required space 3. Index 5 is F's size, and 9 and 10 are the size and
  // free space of G.
  const auto cells = Find("table tr td");
  ASSERT_EQ(cells.size(), 12u);
  EXPECT_EQ(cppQuery::element_set(cells[1]).text(), L"2 GB");
  EXPECT_EQ(cppQuery::element_set(cells[3]).text(), L"180 MB");
  EXPECT_EQ(cppQuery::element_set(cells[5]).text(), L"2 KB") << "1.5 KB rounds up";
  EXPECT_EQ(cppQuery::element_set(cells[7]).text(), L"180 MB");
  EXPECT_EQ(cppQuery::element_set(cells[9]).text(), L" ") << "no number and no unit";
  EXPECT_EQ(cppQuery::element_set(cells[10]).text(), L" ");
  EXPECT_EQ(cppQuery::element_set(cells[11]).text(), L"180 MB");
}

TEST_F(DiskPageTest, BackReturnsToThePageBefore) {
  Open(L"free-disk-space.htm");
  winsim::ui::Click(window->GetHwnd(), "#back");
  // The text without a page name matches a switch to whichever page, so this also shows that only
  // one switch took place.
  EXPECT_EQ(log->Count("Show View "), 1u);
}

}  // namespace
}  // namespace TrelisInstaller

// The earlier-edition page: one checked row per found edition whenever it
// shows, NEXT recording every box's state in the finder before confirming
// and going on, and rows without a valid product id ignored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/html.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "pages/BaseCompositeView.h"
#include "removal/PrevProductRemover.h"
#include "removal/PrevProductRemoverView.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

namespace fs = std::filesystem;
using pdfproducts::ProductID;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A finder that found `found` and writes down what the page asks of it.
class RecordingFinder : public IPrevProductRemover {
 public:
  // Calls that change something are written down in order, while the queries only answer. A test
  // can therefore compare the whole sequence, including that confirm comes last.
  void StartGatheringProducts() override { calls.push_back("start"); }
  bool HasProducts() override { return !found.empty(); }
  ProductMap GetProducts() override { return found; }
  void ConfirmSelection() override { calls.push_back("confirm"); }
  // The answer stays false even after ConfirmSelection, so the page cannot take a confirmation
  // from here.
  bool IsSelectionConfirmed() override { return false; }
  void SelectProduct(ProductID id, bool selected) override {
    // An entry reads like "select 8 on", where 8 is the numeric value of the product id.
    calls.push_back("select " + std::to_string(static_cast<int>(id)) + (selected ? " on" : " off"));
  }
  void Uninstall() override { calls.push_back("uninstall"); }

  // The page's rows depend on the keys; Show leaves the values default-made.
  ProductMap found;
  std::vector<std::string> calls;
};

// What a row shows at the moment it is read; the id is that of the checkbox, such as "product-8".
struct Row {
  std::string id;
  std::string label;
  bool checked;
};

class RemoverPageTest : public GuiFramework::testing::ViewTest {
 protected:
  // Copies each file below the ui resource folder into the test storage under its path relative to
  // the resources, with forward slashes. That yields names such as "ui/main.htm", which is how
  // Show asks for the window's page.
  void SetUp() override {
    ViewTest::SetUp();
    const fs::path root(RESOURCES_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(root / "ui")) {
      if (!entry.is_regular_file()) continue;
      // Binary mode keeps the bytes as they are, without translated line ends.
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      storage->files[winsim::FromUtf8(fs::relative(entry.path(), root).generic_string())] = bytes.str();
    }
  }

  // Shows the page of the finder that found `found` in a main window.
  void Show(std::initializer_list<ProductID> found) {
    // Ids are map keys, so naming one twice would still give one entry.
    for (const ProductID id : found) finder_.found[id] = {};
    window_ = std::make_unique<BaseCompositeView>(L"ui/main.htm", context);
    // The page gets the finder and a callback that captures this test, so both must outlive it.
    // The callback stands for going on and notes the page name it receives.
    page_ = boost::shared_ptr<PrevProductRemoverView>(new PrevProductRemoverView(
        L"remover.htm", context, finder_, [this](const std::string& page) { goneOn_.push_back(page); }));
    window_->AddView(1, page_);
    window_->InitializeComplete();
    window_->ShowView(page_);
  }
  // The page is released first, then the window that showed it, and both before the base fixture
  // takes down what they were created with.
  void TearDown() override {
    page_.reset();
    window_.reset();
    ViewTest::TearDown();
  }

  // Reads the live page on each call, so a test sees the boxes as they are after its clicks. The
  // child selector takes only wrappers directly inside the table container.
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    page_->GetFrameElement().find(".table-container > .check-wrap").each([&rows](html::Element* wrap) {
      const cppQuery::element_set row(wrap);
      const cppQuery::element_set box = row.find(".product-check");
      const cppQuery::element_set label = row.find("label");
      rows.push_back({winsim::ToUtf8(box.get_attr("id")), winsim::ToUtf8(label.text()),
                      box.has_state(html::STATE_CHECKED)});
    });
    return rows;
  }
  void Click(const std::string& selector) { winsim::ui::Click(window_->GetHwnd(), selector); }

  // Declared ahead of the window and the page, so it is destroyed after them; the page works with
  // this finder.
  RecordingFinder finder_;
  std::vector<std::string> goneOn_;
  std::unique_ptr<BaseCompositeView> window_;
  boost::shared_ptr<PrevProductRemoverView> page_;
};

MATCHER_P3(IsRow, id, label, checked, "") {
  return arg.id == id && arg.label == label && arg.checked == checked;
}

// The product number ties the steps together: 8 appears in the row's id and in the recorded call.
// The selection has to be recorded before the confirmation, and the page passes on its own name.
TEST_F(RemoverPageTest, OneEditionIsOneCheckedRowAndNextRecordsItThenGoesOn) {
  Show({ProductID::Quorvel2019});
  EXPECT_THAT(Rows(), ElementsAre(IsRow("product-8", "Quorvel 2019", true)));
  Click("#next-btn");
  EXPECT_THAT(finder_.calls, ElementsAre("select 8 on", "confirm"));
  EXPECT_THAT(goneOn_, ElementsAre("remover.htm"));
  EXPECT_EQ(log->Count("Select to uninstall Quorvel 2019"), 1u);
}

// With equal labels only the id tells the two rows apart, so both have to appear with their own
// number.
TEST_F(RemoverPageTest, BothEditionsOf2015ShareTheirName) {
  Show({ProductID::Quorvel2015_6, ProductID::Quorvel2015});
  EXPECT_THAT(Rows(), ElementsAre(IsRow("product-3", "Quorvel 2015", true),
                                  IsRow("product-4", "Quorvel 2015", true)));
}

// Rows start checked, so one click clears a box. A cleared row is still reported, as "off",
// instead of being skipped, and one confirm follows for both.
TEST_F(RemoverPageTest, ClearedBoxesAreRecordedAsNotChosen) {
  Show({ProductID::Quorvel2018, ProductID::Quorvel2021});
  Click("#product-7");
  Click("#product-10");
  EXPECT_THAT(finder_.calls, IsEmpty()) << "a box alone records nothing";
  Click("#next-btn");
  EXPECT_THAT(finder_.calls, ElementsAre("select 7 off", "select 10 off", "confirm"));
  EXPECT_EQ(log->Count("UnSelect to uninstall Quorvel 2018"), 1u);
}

// The same page object is shown a second time. ElementsAre demands exactly two rows, so the list
// has to be rebuilt, not added to, and the cleared box comes back checked.
TEST_F(RemoverPageTest, ShownAgainEveryRowIsCheckedAgain) {
  Show({ProductID::Quorvel2012, ProductID::Quorvel2021});
  Click("#product-0");
  window_->ShowView(page_);
  EXPECT_THAT(Rows(), ElementsAre(IsRow("product-0", "Quorvel 2012", true),
                                  IsRow("product-10", "Quorvel 2021", true)));
}

// Odd rows are added to the live page next to the real one. The last id, 9, is valid and belongs
// to the 2020 edition, hence two "select 9 on"; the other five give no call. Text read carelessly
// as a number would become 0, the id of the 2012 edition.
TEST_F(RemoverPageTest, RowsWithoutAValidProductIdAreIgnored) {
  Show({ProductID::Quorvel2020});
  for (const wchar_t* id : {L"", L"x", L"-1", L"99", L"1234567890", L"9"}) {
    page_->GetFrameElement()
        .find(".table-container")
        .append(std::wstring(L"<div class=\"check-wrap\"><button type=\"checkbox\" class=\"product-check\" "
                             L"product-name=\"odd\" product-id=\"") +
                id + L"\" checked><span></span></button></div>");
  }
  // This row has no product-id attribute at all, unlike the empty one above.
  page_->GetFrameElement()
      .find(".table-container")
      .append(
          L"<div class=\"check-wrap\"><button type=\"checkbox\" class=\"product-check\" "
          L"product-name=\"none\"></button></div>");
  Click("#next-btn");
  EXPECT_THAT(finder_.calls, ElementsAre("select 9 on", "select 9 on", "confirm"))
      << "never the 2012 edition";
}

// Toggling the box or clicking a label must neither reach the finder nor leave the page; both wait
// for NEXT.
TEST_F(RemoverPageTest, OtherClicksRecordNothing) {
  Show({ProductID::Quorvel2017});
  Click("#product-6");
  Click("label");
  EXPECT_THAT(finder_.calls, IsEmpty());
  EXPECT_THAT(goneOn_, IsEmpty());
}

}  // namespace
}  // namespace TrelisInstaller

// A dialog of the installer: its presenter is made for its view (or without
// arguments), it runs modally over its owner until the view's page closes, and
// a clicked button is reported under the dialog's name.
#include <gtest/gtest.h>

#include <winsim/html.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "pages/BaseHtmlView.h"
#include "pages/HtmlDialog.h"
#include "views/testing/ViewsTesting.h"

namespace TrelisInstaller {
namespace {

// Checks the modal dialog template HtmlDialog through a view that answers itself. AskView gets its
// click from inside OnDialogShown, so the modal loop in Show ends without a second thread; the
// click comes back through HandleEvent, which stores the answer and closes the page. The fixture
// serves the same markup under two paths, one for the owner window and one for the dialog. The
// remaining tests cover a box that cannot be created and a view that is not an HTML window.
const char kPopup[] =
    R"(<html><body style="min-width: 300px; min-height: 200px"><button id="yes">YES</button></body></html>)";

class IAskView {
 public:
  virtual ~IAskView() = default;
  virtual void Answer(int result) = 0;
};

// Closes its page when it is shown in its box, with the click of "#yes".
class AskView : public IAskView, public BaseHtmlView {
 public:
  AskView(const std::wstring& page, GuiFramework::ViewContext context) : BaseHtmlView(page, "Ask", context) {}
  // The window and its owner are noted here because the window no longer exists once Show has
  // returned.
  void OnDialogShown() override {
    shown = GetDialogWindow();
    owner = GetWindow(shown, GW_OWNER);
    winsim::ui::Click(GetHwnd(), "#yes");
  }
  void Answer(int value) override { result = value; }
  int result = 0;
  HWND shown = nullptr;
  HWND owner = nullptr;

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override {
    // The base class goes first, and an event it consumes gives no answer.
    if (BaseHtmlView::HandleEvent(element, params)) return 1;
    if (params.cmd == html::BUTTON_CLICK) {
      Answer(6);
      Close();
    }
    return 0;
  }
};

struct AskPresenter {
  // Keeps the shared view only weakly, so the presenter does not prolong the view's life.
  AskPresenter(IAskView* view, std::shared_ptr<IAskView> owner) : view(view), owner(owner) {}
  IAskView* view;
  std::weak_ptr<IAskView> owner;
};

struct PlainPresenter {};

class InstallerDialogTest : public GuiFramework::testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    storage->files[L"ui/popup.htm"] = kPopup;
    storage->files[L"ui/owner.htm"] = kPopup;
  }
};

TEST_F(InstallerDialogTest, RunsUntilItsPageClosesWithAPresenterForItsView) {
  auto owner = std::make_shared<GuiFramework::HtmlView>(L"ui/owner.htm", context);
  auto view = std::make_shared<AskView>(L"ui/popup.htm", context);
  GuiFramework::HtmlDialog<IAskView, AskPresenter> dialog(owner, view.get(), view);
  EXPECT_EQ(dialog.GetPresenter()->view, view.get());
  EXPECT_EQ(dialog.GetPresenter()->owner.lock(), view);
  EXPECT_EQ(dialog.GetView(), view.get());
  // The answer 6 reaches the test through the view's own field; Show itself returns 0 for a dialog
  // that ran.
  EXPECT_EQ(dialog.Show(), 0);
  EXPECT_EQ(view->result, 6);
  ASSERT_TRUE(view->shown);
  EXPECT_EQ(view->owner, owner->GetHwnd());
  EXPECT_FALSE(IsWindow(view->GetHwnd()));
  EXPECT_EQ(log->Count("][HandleEvent]: CLICK cmd:0 Ask src:ui/popup.htm #yes"), 1u);
}

TEST_F(InstallerDialogTest, APresenterWithoutArgumentsAndNoBox) {
  // Makes the box creation fail, so Show returns -1, OnDialogShown does not run and the noted
  // window stays null.
  SetSetting("/failures/DialogBoxIndirectParamW", "true");
  auto view = std::make_shared<AskView>(L"ui/popup.htm", context);
  GuiFramework::HtmlDialog<IAskView, PlainPresenter> dialog(nullptr, view.get(), view);
  EXPECT_TRUE(dialog.GetPresenter());
  EXPECT_EQ(dialog.Show(), -1);
  EXPECT_FALSE(view->shown);
}

// Implements the view interface but has no HTML base class, so it compiles as a dialog's view and
// is rejected only at run time, by the constructor's exception.
class NotAWindow : public IAskView {
 public:
  void Answer(int) override {}
};

TEST_F(InstallerDialogTest, AViewThatIsNoWindowIsRefused) {
  auto view = std::make_shared<NotAWindow>();
  using Dialog = GuiFramework::HtmlDialog<IAskView, PlainPresenter>;
  EXPECT_THROW(Dialog(nullptr, view.get(), view), GuiFramework::NotAnHtmlViewError);
}

}  // namespace
}  // namespace TrelisInstaller

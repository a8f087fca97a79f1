#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <winsim/html.h>
#include <winsim/testing/posted_messages.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "views/HtmlCompositeView.h"
#include "views/IHtmlLocalizer.h"
#include "views/testing/ViewsTesting.h"

namespace GuiFramework {
namespace {

using ::testing::ElementsAre;

const char kFrameHolders[] = R"(<html><body><div #frame-holder-1><p>first child</p></div></body></html>)";
const char kWelcome[] =
    R"(<html><body><span #title localize>NEXT</span><button #next>Next</button></body></html>)";

// A page view that records its hooks, with the frame's visibility at the time.
class RecordingFrameView : public HtmlFrameView {
 public:
  using HtmlFrameView::HtmlFrameView;
  void OnShow() override { hooks.push_back(L"show " + FrameState()); }
  void OnHide() override { hooks.push_back(L"hide " + FrameState()); }
  void InitializeComplete() override { hooks.push_back(L"init"); }
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    if (params.cmd & html::SINKING) return 0;
    std::wstring id;
    html::GetAttributeByName(params.heTarget, "id", &id, nullptr);
    events.push_back(std::to_wstring(params.cmd) + L" " + id);
    return 0;
  }
  std::wstring FrameState() {
    const auto frames = select("frame");
    if (frames.empty()) return L"none";
    BOOL visible = FALSE;
    html::IsElementVisible(frames[frames.size() - 1], &visible);
    return visible ? L"visible" : L"collapsed";
  }
  std::vector<std::wstring> hooks;
  std::vector<std::wstring> events;
  std::vector<DWORD> threads;
};

// Translates with the context's localizer, as the installer's does.
class SubtreeLocalizer : public IHtmlLocalizer {
 public:
  void Localize(std::shared_ptr<ILocale>, IView*) override {}
  void LocalizeSubtree(std::shared_ptr<ILocale>, IView* view,
                       const cppQuery::element_set& elements) override {
    const auto localizer = view->GetViewContext().localizer;
    elements.find("[localize]").each([&](html::Element* e) {
      std::wstring text;
      html::GetElementText(e, &text);
      const std::wstring translated = localizer->Translate(text.c_str());
      html::SetElementText(e, translated.c_str(), static_cast<UINT>(translated.size()));
    });
  }
};

class CompositeViewTest : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    storage->files[L"ui/main.htm"] = kFrameHolders;
    storage->files[L"ui/welcome.htm"] = kWelcome;
    auto localizer = std::make_shared<testing::FakeLocalizer>();
    localizer->AddLanguage(1, L"fr", {{L"NEXT", L"SUIVANT"}});
    localizer->SetLocaleId(1);
    context.localizer = localizer;
    context.htmlLocalizer = std::make_shared<SubtreeLocalizer>();
    window = std::make_unique<HtmlCompositeView>(L"ui/main.htm", context);
    view = boost::shared_ptr<RecordingFrameView>(new RecordingFrameView(L"welcome.htm", context));
  }
  void TearDown() override {
    window.reset();
    view.reset();
    ViewTest::TearDown();
  }

  // Dispatches the thread's messages until those posted so far are handled.
  void Pump() { winsim::testing::RunPostedMessages(window->GetHwnd()); }

  std::unique_ptr<HtmlCompositeView> window;
  boost::shared_ptr<RecordingFrameView> view;
};

TEST_F(CompositeViewTest, AddingMakesOneCollapsedFrameUnderTheHolder) {
  window->AddView(1, view);
  const auto children = window->select("#frame-holder-1 > *");
  ASSERT_EQ(children.size(), 2u);
  const cppQuery::element_set frame(children[1]);
  EXPECT_EQ(window->select("frame").size(), 1u);
  EXPECT_TRUE(std::regex_match(
      frame.get_attr("guid"),
      std::wregex(L"uuid-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << frame.get_attr("guid");
  EXPECT_EQ(frame.get_attr("src"), L"welcome.htm");
  EXPECT_EQ(view->FrameState(), L"collapsed");
  EXPECT_THAT(storage->requests, ElementsAre(L"ui/main.htm", L"ui/welcome.htm"));
  EXPECT_EQ(view->GetHwnd(), window->GetHwnd());
  EXPECT_THAT(view->hooks, ElementsAre(L"init"));
  EXPECT_EQ(view->GetFrameElement().size(), 1u) << "attached to the frame's body";
  EXPECT_EQ(view->GetFrameElement().find("#title").text(), L"SUIVANT") << "the new page is translated";
  EXPECT_EQ(log->Count("frame added"), 1u);

  // A click in the frame reaches its view.
  window->InitializeComplete();
  window->ShowView(view);
  winsim::ui::Click(window->GetHwnd(), "#next");
  EXPECT_THAT(view->events, ElementsAre(L"1 next", L"0 next"));

  // The same view again: a second frame with an id of its own.
  window->AddView(1, view);
  const auto frames = window->select("frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(cppQuery::element_set(frames[0]).get_attr("guid"),
            cppQuery::element_set(frames[1]).get_attr("guid"));
}

TEST_F(CompositeViewTest, APlaceWithoutHolderChangesNothing) {
  const std::string before = winsim::ui::Dump(window->GetHwnd());
  window->AddView(2, view);
  EXPECT_EQ(log->Count("adding frame failed"), 1u);
  EXPECT_EQ(winsim::ui::Dump(window->GetHwnd()), before);
  EXPECT_TRUE(view->hooks.empty()) << "not initialised";

  // A frame whose page is missing gets no handler but is initialised.
  auto orphan = boost::shared_ptr<RecordingFrameView>(new RecordingFrameView(L"absent.htm", context));
  window->AddView(1, orphan);
  EXPECT_THAT(orphan->hooks, ElementsAre(L"init"));
  EXPECT_TRUE(orphan->GetFrameElement().empty());
}

TEST_F(CompositeViewTest, ShowAndHideFromAnyThreadWithHooksFirst) {
  window->AddView(1, view);
  std::thread([&] { window->ShowView(view); }).join();
  EXPECT_EQ(view->FrameState(), L"collapsed") << "the worker returned at once";
  EXPECT_THAT(view->hooks, ElementsAre(L"init"));
  Pump();
  EXPECT_THAT(view->hooks, ElementsAre(L"init", L"show collapsed"));
  EXPECT_EQ(view->FrameState(), L"visible");
  window->ShowView(view);
  window->HideView(view);
  EXPECT_THAT(view->hooks, ElementsAre(L"init", L"show collapsed", L"show visible", L"hide visible"));
  EXPECT_EQ(view->FrameState(), L"collapsed");

  window->RemoveView(view);
  EXPECT_EQ(window->select("frame").size(), 0u);
  EXPECT_TRUE(view->GetFrameElement().empty()) << "detached from the body";
  window->ShowView(view);
  EXPECT_EQ(view->hooks.back(), L"show none");
  EXPECT_EQ(window->select("frame").size(), 0u);
}

TEST_F(CompositeViewTest, AFrameViewWithoutTargetRunsNothingElsewhere) {
  RecordingFrameView alone(L"welcome.htm", context);
  EXPECT_FALSE(alone.InvokeRequired());
  bool ran = false;
  alone.BeginInvoke([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(alone.GetName(), L"welcome.htm");

  window->AddView(1, view);
  bool onGuiThread = false;
  const DWORD guiThread = GetCurrentThreadId();
  std::thread([&] {
    EXPECT_TRUE(view->InvokeRequired());
    view->BeginInvoke([&] { onGuiThread = GetCurrentThreadId() == guiThread; });
  }).join();
  Pump();
  EXPECT_TRUE(onGuiThread);
}

}  // namespace
}  // namespace GuiFramework

// A host for fixture pages: opens a folder of pages (with its language list
// and catalogues) as an HTML window, a composite window with a frame view, a
// dialog over a window, a tray icon or a message box before any page (its
// windows serve the automation to `winsim ui`), runs the GUI loop and prints
// what its views receive, one line each:
//   ui_fixture_host window|composite|dialog|tray|box FOLDER
// The pages are ui/main.htm (window, composite with "#frame-holder-1", dialog
// owner), ui/welcome.htm (the frame) and ui/popup.htm (the dialog).
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <winsim/html.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "dialog/HtmlDialogImpl.h"
#include "l10n/Localizer.h"
#include "loop/HtmlGuiLoop.h"
#include "pagel10n/CustomHtmlLocalizer.h"
#include "storage/FileSystemStorage.h"
#include "tray/TrayView.h"
#include "views/HtmlCompositeView.h"

namespace {

using namespace GuiFramework;

void Print(const std::string& line) {
  std::cout << line << std::endl;
}

std::string Hex(HWND window) {
  std::ostringstream text;
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
  return text.str();
}

std::string Describe(html::BehaviorEventParams& params) {
  std::wstring id;
  html::GetAttributeByName(params.heTarget, "id", &id, nullptr);
  return "event " + std::to_string(params.cmd) + " " + winsim::ToUtf8(id);
}

class PrintingView : public HtmlView {
 public:
  using HtmlView::HtmlView;
  void OnShow() override { Print("show"); }
  void OnDialogShown() override { Print("dialog-shown " + Hex(GetDialogWindow()) + " " + Hex(GetHwnd())); }
  void OnDisplayChange(LPARAM size) override {
    Print("display-change " + std::to_string(LOWORD(static_cast<DWORD_PTR>(size))) + "x" +
          std::to_string(HIWORD(static_cast<DWORD_PTR>(size))));
  }

 protected:
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    if (!(params.cmd & html::SINKING) && params.cmd != html::VISUAL_STATUS_CHANGED) Print(Describe(params));
    return 0;
  }
};

class PrintingFrameView : public HtmlFrameView {
 public:
  using HtmlFrameView::HtmlFrameView;
  void OnShow() override { Print("frame show"); }
  BOOL HandleEvent(html::Element*, html::BehaviorEventParams& params) override {
    if (!(params.cmd & html::SINKING) && params.cmd != html::VISUAL_STATUS_CHANGED)
      Print("frame " + Describe(params));
    return 0;
  }
};

class PrintingTray : public TrayView {
 public:
  using TrayView::TrayView;
  void OnTrayNotify(LPARAM message) override {
    Print("tray " + std::to_string(message));
    TrayView::OnTrayNotify(message);
  }
};

int Run(const std::string& mode, const std::wstring& folder) {
  auto loop = std::make_shared<HtmlGuiLoop>();
  auto storage = std::make_shared<FileSystemStorage>();
  storage->SetBaseDir(folder);
  ViewContext context;
  context.guiLoop = loop;
  context.storage = storage;
  context.localizer = std::make_shared<GetTextLocalization::Localizer>();
  context.localizer->Load(storage);
  context.htmlLocalizer = std::make_shared<CustomHtmlLocalizer>();
  const std::string pid = std::to_string(GetCurrentProcessId());

  if (mode == "window") {
    PrintingView view(L"ui/main.htm", context);
    view.InitializeComplete();
    Print("ready " + pid + " " + Hex(view.GetHwnd()));
    return loop->Run();
  }
  if (mode == "composite") {
    HtmlCompositeView window(L"ui/main.htm", context);
    auto page = boost::shared_ptr<PrintingFrameView>(new PrintingFrameView(L"welcome.htm", context));
    window.AddView(1, page);
    window.InitializeComplete();
    Print("ready " + pid + " " + Hex(window.GetHwnd()));
    window.ShowView(page);
    return loop->Run();
  }
  if (mode == "dialog") {
    auto owner = std::make_shared<PrintingView>(L"ui/main.htm", context);
    owner->InitializeComplete();
    Print("ready " + pid + " " + Hex(owner->GetHwnd()));
    HtmlDialogImpl dialog;
    dialog.SetView(std::make_shared<PrintingView>(L"ui/popup.htm", context));
    dialog.SetParentView(owner);
    Print("dialog " + std::to_string(dialog.DoModal()));
    owner->Close();
    return loop->Run();
  }
  if (mode == "tray") {
    PrintingTray tray(context);
    tray.ToolTip = L"Quorvel installer";
    tray.IconShown = true;
    tray.NotifyIcon(NIM_ADD);
    Print("ready " + pid + " " + Hex(tray.GetHwnd()));
    return loop->Run();
  }
  if (mode == "box") {
    Print("ready " + pid + " 0x0");
    Print("box " + std::to_string(MessageBoxW(nullptr, L"Go on?", L"Fixture question", MB_YESNO)));
    return 0;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ui_fixture_host window|composite|dialog|tray|box FOLDER\n";
    return 2;
  }
  try {
    const int code = Run(argv[1], winsim::FromUtf8(argv[2]));
    Print("end");
    return code;
  } catch (const std::exception& e) {
    std::cerr << "ui_fixture_host: " << e.what() << "\n";
    return 1;
  }
}

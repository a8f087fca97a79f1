// TrelisInstaller::BalloonView: the small window above the notification area
// that shows the module work as one line while the installer works without
// its main window; on failure it shows the error, with try again, error
// details and finish. The text survives the balloon: the next one starts
// with it, and after an error later labels are dropped until "try again".
#pragma once

#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "pages/Balloon.h"
#include "pages/BaseHtmlView.h"
#include "pages/IBalloonView.h"
#include "pages/MainFrameHost.h"
#include "pages/ModeLabelInfo.h"

namespace TrelisInstaller {

class IMainFarme;

class BalloonView : public IBalloonView,
                    public BaseHtmlView,
                    public boost::enable_shared_from_this<BalloonView> {
 public:
  // `frame` and `host`: the main frame that shows the balloon and its controller.
  BalloonView(const std::wstring& pagePath, Balloon_t type, GuiFramework::ViewContext context,
              IMainFarme& frame, std::shared_ptr<IMainFrameHost> host);
  ~BalloonView() override;

  HWND GetWindow() override { return GetHwnd(); }
  // Placed above the taskbar; the stored text shown. A progress balloon
  // has no FINISH, and before the first phase it says that the product is
  // being installed.
  void OnShow() override;
  // The question the close button asked goes with the balloon.
  bool OnClose() override;
  // Right and bottom 5 pixels inside the screen's width (the low word of
  // `size`, else the taskbar's right edge) and above the taskbar; without a
  // taskbar, inside the corner of the primary monitor's work area.
  void OnDisplayChange(LPARAM size) override;

  // Any thread: the error state with the text.
  void SetError(std::wstring text);
  // Any thread: the worker's phase as the text, unless an error is shown.
  void SetCurrentModeLabel(const ModeLabelInfo& info);
  // GUI thread: the stored text into "#progress-text".
  void UpdateProgressText();

  // The line for a record, with its kind; empty when the record has none.
  static std::wstring LabelOf(const ModeLabelInfo& info, int& kind);

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  // While work runs: asks whether it goes on in the background, and on NO
  // the run ends cancelled. On a final balloon it ends the run at once.
  void OnCloseClicked();
  void OnErrorDetails();
  void OnFinish();
  void OnTryAgain(html::Element* element);
  // The work has ended: an interrupted or failed balloon, or one that shows an error.
  bool IsFinal() const;
  // Closes the balloon, the tray icon and the main frame.
  void EndRun();

  Balloon_t type_;
  // The window of the close button's question while it is asked.
  HWND question_ = nullptr;
  IMainFarme& frame_;
  std::shared_ptr<IMainFrameHost> host_;
};

}  // namespace TrelisInstaller

// The balloon's presenter: all its behaviour is in the view.
class PopupTrayPresenter {};

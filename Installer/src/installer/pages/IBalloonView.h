// The view interface of the tray balloon, as the main frame keeps it.
#pragma once

#include <winsim/types.h>

class IBalloonView {
 public:
  virtual HWND GetWindow() = 0;
  virtual ~IBalloonView() = default;
};

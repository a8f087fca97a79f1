// The installer's COM class as the product's application reaches it: the
// interface IInstaller (dual, described by the executable's type library)
// and the class object that the server registers. Each request is only
// accepted or refused; accepted work runs afterwards on the main window's
// thread.
#pragma once

#include <winsim/com.h>

namespace TrelisInstaller {

inline constexpr IID IID_IInstaller = {
    0x45462305, 0xFBB7, 0x42D4, {0x89, 0xA9, 0x2C, 0x47, 0x93, 0x1E, 0xB6, 0x02}};

// The update modes of the interface (bits).
enum UpdateMode : LONG {
  DefaultUpdateMode = 0,
  AutoUpdateMode = 1,
  ForceUpdateMode = 2,
  RunAppMode = 4,
  DoNotRunAppMode = 8,
};

struct IInstaller : IDispatch {
  // One module or feature name, or several separated by commas or blanks.
  virtual HRESULT InstallModules(BSTR modules) = 0;
  virtual HRESULT Update(UpdateMode currentMode) = 0;

 protected:
  ~IInstaller() = default;
};

// The singleton class object of the installer's class, with one reference.
IClassFactory* CreateInstallerClassFactory();

}  // namespace TrelisInstaller

WINSIM_COM_INTERFACE(TrelisInstaller::IInstaller, IDispatch, TrelisInstaller::IID_IInstaller);

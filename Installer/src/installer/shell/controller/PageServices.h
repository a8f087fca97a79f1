// What the controller hands every page view it makes: its services, each a
// narrow interface of its own. A view takes only those it needs (see
// MakePage in ViewTable.h), and calls no part of the controller otherwise.
#pragma once

#include "pages/ILanguageChoice.h"
#include "pages/IPageSwitch.h"
#include "pages/IRunRequests.h"
#include "pages/IRunWindow.h"
#include "pages/ISignatureCheck.h"

namespace TrelisInstaller {

class IPageServices : public IPageSwitch,
                      public IRunRequests,
                      public IRunWindow,
                      public ILanguageChoice,
                      public ISignatureCheck {};

}  // namespace TrelisInstaller

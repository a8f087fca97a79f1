// Event handlers of elements and windows, and the dispatch of events:
// sinking from the window handlers down the element's ancestors (across
// frames) to the element, then bubbling back up to the window handlers.
#pragma once

#include <winsim/html.h>

#include "element.h"

namespace html {

// Tells every handler of the element that it is detached, and drops them.
void DetachAllHandlers(Element* e);

// Dispatches an event of `group` whose parameter record starts with its
// command; answers true when a handler handled it.
bool Dispatch(Element* target, UINT group, void* params);

}  // namespace html

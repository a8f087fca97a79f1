// Whether an element of an event is one that a view binds.
#pragma once

namespace html {
struct Element;
}

namespace TrelisInstaller {

// The element itself matches the selector (a list).
bool ElementMatches(html::Element* element, const char* selector);

}  // namespace TrelisInstaller

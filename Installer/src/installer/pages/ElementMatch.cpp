/*
 * Tests an element by a parent search of depth 1, which covers only the element itself; null never
 * matches.
 */
#include "pages/ElementMatch.h"

#include <winsim/html.h>

namespace TrelisInstaller {

bool ElementMatches(html::Element* element, const char* selector) {
  html::HELEMENT found = nullptr;
  return element && html::SelectParent(element, selector, 1, &found) == html::DOM_OK && found == element;
}

}  // namespace TrelisInstaller

/*
 * Cuts a type's printable name down to a page name with plain text erasures.
 */
#include "pages/PageName.h"

#include <string_view>

namespace TrelisInstaller {
namespace {

void EraseAll(std::string& text, std::string_view what) {
  // The search resumes where the text was cut, so what moved into that place is checked too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
}

}  // namespace

std::string PageNameFromTypeName(std::string typeName) {
  EraseAll(typeName, "class ");
  EraseAll(typeName, "struct ");
  constexpr std::string_view kNamespace = "TrelisInstaller::";
  if (typeName.find(kNamespace) != std::string::npos) typeName.erase(0, kNamespace.size());
  if (const auto at = typeName.find("Presenter"); at != std::string::npos) typeName.erase(at);
  return typeName;
}

}  // namespace TrelisInstaller

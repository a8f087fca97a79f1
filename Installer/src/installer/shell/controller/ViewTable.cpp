#include "controller/ViewTable.h"

namespace TrelisInstaller {

const PageEntry* FindPage(const ViewTable& table, const std::string& page) {
  for (const PageEntry& entry : table.pages)
    if (page == entry.name) return &entry;
  return nullptr;
}

std::wstring PageRole(const ViewTable& table, const std::string& page) {
  const PageEntry* entry = FindPage(table, page);
  return entry && entry->role ? entry->role : L"";
}

}  // namespace TrelisInstaller

// Windows facts about files that the host cannot keep, stored per host path in
// <root>/system/files/metadata.json. Callers hold MachineLock.
#include <nlohmann/json.hpp>

#include <winsim/host_file.h>

#include "files_internal.h"

namespace winsim::files::detail {
namespace {

using nlohmann::json;

fs::path MetadataFile() {
  return StateDir() / "metadata.json";
}

// A missing file, text that does not parse or a document that is not an object gives an empty map.
// Parsing is told not to throw, and a failed parse yields a value that is no object.
MetadataMap Load() {
  MetadataMap map;
  const auto text = hostfile::Read(MetadataFile());
  if (!text) return map;
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return map;
  for (const auto& [path, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    Metadata meta;
    if (entry.contains("attributes") && entry["attributes"].is_number_unsigned())
      meta.attributes = entry["attributes"].get<DWORD>();
    if (entry.contains("creation") && entry["creation"].is_number_unsigned())
      meta.creation = entry["creation"].get<ULONGLONG>();
    if (entry.contains("reparseTag") && entry["reparseTag"].is_number_unsigned())
      meta.reparseTag = entry["reparseTag"].get<DWORD>();
    meta.directoryLink = entry.value("directoryLink", false);
    if (entry.contains("creator") && entry["creator"].is_string())
      meta.creator = entry["creator"].get<std::string>();
    map.emplace(path, meta);
  }
  return map;
}

// Writes just the fields that are set, so that Load can tell an unset field from one set to zero.
void Save(const MetadataMap& map) {
  json doc = json::object();
  for (const auto& [path, meta] : map) {
    json entry = json::object();
    if (meta.attributes) entry["attributes"] = *meta.attributes;
    if (meta.creation) entry["creation"] = *meta.creation;
    if (meta.reparseTag) entry["reparseTag"] = *meta.reparseTag;
    if (meta.directoryLink) entry["directoryLink"] = true;
    if (meta.creator) entry["creator"] = *meta.creator;
    doc[path] = entry;
  }
  hostfile::WriteAtomic(MetadataFile(), doc.dump(1) + "\n");
}

// The character after the prefix must be a slash: for folder /a/b, the key /a/b/c is below it but
// /a/bc is not.
bool IsSameOrBelow(const std::string& key, const std::string& folder) {
  return key == folder || (key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
                           key[folder.size()] == '/');
}

}  // namespace

// Open records are filed under this key as well as metadata, so a change here affects both. It
// works on the text alone: /a/x/../b gives /a/b, and a symbolic link keeps a key of its own, apart
// from its target's.
std::string MetadataKey(const fs::path& host) {
  // The machine's host paths are normal already: checking the text costs less
  // than normalising a deep path component by component.
  const std::string& text = host.native();
  const bool normal = !text.empty() && text != "." && text != ".." && !text.starts_with("./") &&
                      !text.starts_with("../") && text.find("//") == std::string::npos &&
                      text.find("/./") == std::string::npos && text.find("/../") == std::string::npos &&
                      !text.ends_with("/.") && !text.ends_with("/..") &&
                      (text == "/" || !text.ends_with('/'));
  return normal ? text : host.lexically_normal().string();
}

std::string ChildKey(const std::string& folderKey, std::string_view name) {
  std::string key = folderKey;
  // The root's key already ends in a slash: / and a give /a, while /a and b give /a/b.
  if (key.empty() || key.back() != '/') key += '/';
  key += name;
  return key;
}

MetadataTable::MetadataTable() : map_(Load()) {}

// The pointer leads into the table's own map, so it ends with the table or when Forget removes the
// entry.
const Metadata* MetadataTable::Find(const std::string& key) const {
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

void MetadataTable::Forget(const std::string& key) {
  // The keys below a folder's key are the ones that start with it and '/':
  // in the map's order, those from key + '/' up to key + '0' ('0' follows '/').
  const size_t before = map_.size();
  // For /a/b this removes /a/b and the range from /a/b/ up to /a/b0. The keys /a/b.txt and /a/bc
  // sort outside that range and stay.
  map_.erase(key);
  map_.erase(map_.lower_bound(key + '/'), map_.lower_bound(key + '0'));
  changed_ = changed_ || map_.size() != before;
}

// Several calls to Forget can share one write, and a table that lost no entry leaves the file
// alone.
void MetadataTable::Save() {
  if (changed_) detail::Save(map_);
  changed_ = false;
}

Metadata ReadMetadata(const fs::path& host) {
  return ReadMetadata(MetadataKey(host));
}

// Loads the whole file for one key, so a loop over many paths is cheaper with a single
// MetadataTable.
Metadata ReadMetadata(const std::string& key) {
  const MetadataTable table;
  const Metadata* meta = table.Find(key);
  return meta ? *meta : Metadata{};
}

// Replaces the entire entry instead of merging fields. The whole file is read and written back, so
// without the lock a change made in between would be lost.
void WriteMetadata(const fs::path& host, const Metadata& meta) {
  MetadataMap map = Load();
  map[MetadataKey(host)] = meta;
  Save(map);
}

void ForgetMetadata(const fs::path& host) {
  ForgetMetadata(MetadataKey(host));
}

void ForgetMetadata(const std::string& key) {
  MetadataTable table;
  table.Forget(key);
  table.Save();
}

void MoveMetadata(const fs::path& from, const fs::path& to) {
  MetadataMap map = Load();
  const std::string source = MetadataKey(from);
  const std::string target = MetadataKey(to);
  MetadataMap moved;
  bool changed = false;
  // The target's old entries go first: merge keeps a key that is already there, so a leftover
  // would win over the moved entry.
  for (auto it = map.begin(); it != map.end();) {
    if (IsSameOrBelow(it->first, target)) {
      it = map.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (auto it = map.begin(); it != map.end();) {
    if (IsSameOrBelow(it->first, source)) {
      // Moving /m/a to /m/b turns /m/a/x into /m/b plus /x.
      moved[target + it->first.substr(source.size())] = it->second;
      it = map.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  map.merge(moved);
  if (changed) Save(map);
}

}  // namespace winsim::files::detail

// A walk over a host folder tree through descriptors. Each folder is read
// whole when it is entered and left through its "..", checked to be the
// folder the walk came from, so one folder is open at a time whatever the
// depth, and every call names an entry by its folder's descriptor and its
// own name: the time grows with the number of entries, not with their depth.
// Links are never entered.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <winsim/path_at.h>

namespace winsim::files::detail {

class TreeWalk {
 public:
  struct Item {
    std::string name;
    struct stat status {};  // of the entry itself, not of a link's target
  };
  enum class Step {
    Entry,  // item() is the next entry of the current folder
    Leave,  // the folder item() is done; the walk is back in the folder that holds it
    End,    // the root's entries are done
    Failed  // a folder could not be read or left (errno tells why)
  };
  // Opens the root folder (a link at the root is followed). Next answers
  // Failed at once when it cannot be read. The entries of a folder come in
  // the order of their names' bytes.
  explicit TreeWalk(const std::filesystem::path& root);
  // The same for the folder `name` of the open folder `dir`; a link at the
  // root is not followed either.
  TreeWalk(int dir, const std::string& name);

  Step Next();
  // After an Entry that is a folder: its entries come next, then its Leave.
  // False (errno set) when it cannot be opened or is no longer that folder.
  bool Enter();

  const Item& item() const { return levels_.back().items[levels_.back().next - 1]; }
  // The descriptor of the folder that holds item().
  int dir() const { return folder_.get(); }

 private:
  struct Level {
    std::vector<Item> items;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  bool Push(hostfile::Descriptor folder);

  hostfile::Descriptor folder_;
  std::vector<Level> levels_;
  bool failed_ = false;
};

}  // namespace winsim::files::detail

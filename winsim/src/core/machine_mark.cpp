/*
 * Puts a note into a machine's folder that says what the folder is, replacing any earlier note as
 * a whole.
 */
#include <winsim/host_file.h>
#include <winsim/machine_mark.h>

namespace winsim {

void MarkMachineFolder(const std::filesystem::path& root) {
  hostfile::WriteAtomic(root / kMachineMarkName,
                        "A simulated Windows machine that `winsim init` made. machine.json, registry.db, "
                        "system/ and the drive folders are the machine's own.\n");
}

}  // namespace winsim

// The machine's desktop shell ("explorer.exe"): it is in the process table
// while it runs, which is what tells programs that a desktop shell exists. It
// runs until it is ended.
#include <unistd.h>

#include <winsim/process.h>

int main() {
  winsim::process::CurrentProcess();
  while (true) ::pause();
}

# What the demo's tests share. Sourced once "build" names the build folder, "here" the source tree and
# "work" the test's scratch folder.
fail() { echo "FAIL: $*" >&2; exit 1; }
# scripts/demo.sh with its arguments, on the build.
demo() { BUILD_DIR=$build "$here/scripts/demo.sh" "$@"; }
# The running processes of the machine $1: those in its table but the listing tool itself, and those that
# carry the machine in their environment as winsim starts them.
machine_pids() {
  {
    WINSIM_ROOT=$1 "$build/bin/winsim" ps 2>/dev/null |
      awk 'NR > 1 && !($NF == "ps" && $(NF - 1) ~ /\\winsim$/) { print $1 }'
    grep -lzsxF "WINSIM_ROOT=$1" /proc/[0-9]*/environ | xargs -r grep -lzs '^WINSIM_PROCESS_IMAGE=' |
      cut -d/ -f3
  } | sort -u
}
# The file or folder $1 and every entry below it with its kind, size, times of change and content digest:
# equal snapshots mean nothing there was added, removed, rewritten or touched.
snapshot() {
  find "$1" -printf '%P %y %s %T@ %C@\n' | sort
  find "$1" -type f -exec sha256sum {} + | sort
}

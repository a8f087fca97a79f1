#!/bin/sh
# What scripts/demo.sh does with the folder it is given and with a stop
# request: a folder that holds something other than a machine is refused
# (exit 2) and left as it was, a file in the folder's place likewise, an
# unknown switch prints the usage (exit 2); a demo ended by TERM while the
# installer runs ends the run and the service and exits 143, and no process
# of the machine runs on.
# Usage: demo_options_test.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
demo_pid=
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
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

mkdir "$work/documents"
echo "the user's own file" >"$work/documents/letter.txt"
echo "a file" >"$work/plain"
for folder in "$work/documents" "$work/plain"; do
  for fresh in "" --fresh; do
    set +e
    demo --machine "$folder" $fresh >"$work/out" 2>&1
    code=$?
    set -e
    [ "$code" = 2 ] || fail "--machine $folder $fresh: exit $code: $(cat "$work/out")"
  done
done
[ "$(cat "$work/documents/letter.txt")" = "the user's own file" ] || fail "the user's file changed"
[ "$(cat "$work/plain")" = "a file" ] || fail "the plain file changed"
set +e
demo --no-such-switch >"$work/out" 2>&1
code=$?
set -e
[ "$code" = 2 ] && grep -q '^usage: scripts/demo.sh' "$work/out" || fail "unknown switch: exit $code"

# Stopped while the installer runs: the first log line shown is the event to stop at.
mkfifo "$work/demo-out"
# Started as a simple command, so that $! is the demo's own process and not a subshell around it.
BUILD_DIR=$build "$here/scripts/demo.sh" --machine "$work/machine" >"$work/demo-out" 2>&1 &
demo_pid=$!
exec 3<"$work/demo-out"
seen=0
while IFS= read -r line <&3; do
  case $line in "[log] "*) seen=1; break ;; esac
done
[ "$seen" = 1 ] || fail "the demo showed no log line"
kill -TERM "$demo_pid"
cat <&3 >/dev/null &
set +e
wait "$demo_pid"
code=$?
set -e
demo_pid=
[ "$code" = 143 ] || fail "a demo ended by TERM exits $code"
[ -f "$work/machine/machine.json" ] || fail "the named machine folder is gone"
left=$(machine_pids "$work/machine")
[ -z "$left" ] || fail "processes of the machine still run after the demo ended: $left"
echo "PASS"

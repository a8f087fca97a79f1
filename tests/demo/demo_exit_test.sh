#!/bin/sh
# The demo's exit status tells how the install went. An install that fails
# (the installer ends 8) ends the demo 1. A demo that a script started in the
# background is interrupted: INT sent to the demo, or to the `winsim run` that
# runs the installer, ends it 130, with no process of the machine left. On a
# kept machine the rerun ends 9 (nothing to do), which --check judges by the
# machine's state as after a 0; --fresh then installs again from nothing.
# Usage: demo_exit_test.sh BUILD_DIR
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
. "$(dirname "$0")/demo_lib.sh"
# The demo's status with the arguments after the first, its output in the file $1.
status_of() {
  out=$1
  shift
  set +e
  demo "$@" >"$out" 2>&1
  code=$?
  set -e
  echo "$code"
}

# A file where the Edit module's folder goes fails that module's install.
"$build/bin/winsim" init --root "$work/failing" >/dev/null
mkdir -p "$work/failing/drive_c/Program Files/Quorvel 20"
echo "in the way" >"$work/failing/drive_c/Program Files/Quorvel 20/edit"
code=$(status_of "$work/out" --machine "$work/failing")
[ "$code" = 1 ] || fail "a failed install: the demo exits $code: $(cat "$work/out")"
grep -q '^Quorvel20.exe /quiet ended with exit code 8$' "$work/out" || fail "not an 8: $(cat "$work/out")"
grep -q '^demo.sh: the install failed: Quorvel20.exe ended with exit code 8$' "$work/out" ||
  fail "the failure is not told: $(cat "$work/out")"

# Interrupted while the installer runs (its first log line shown): INT to the demo, or to its `winsim run`.
for target in demo run; do
  rm -f "$work/demo-out"
  mkfifo "$work/demo-out"
  # Started as a simple command in the background, so that $! is the demo itself, started with INT ignored.
  BUILD_DIR=$build "$here/scripts/demo.sh" --machine "$work/interrupted-$target" >"$work/demo-out" 2>&1 &
  demo_pid=$!
  exec 3<"$work/demo-out"
  seen=0
  while IFS= read -r line <&3; do
    case $line in "[log] "*) seen=1; break ;; esac
  done
  [ "$seen" = 1 ] || fail "the demo showed no log line"
  if [ "$target" = demo ]; then
    kill -INT "$demo_pid"
  else
    run=$(ps -o pid=,args= --ppid "$demo_pid" | awk '$2 ~ /\/bin\/winsim$/ && $3 == "run" { print $1 }')
    [ -n "$run" ] || fail "no winsim run under the demo: $(ps -o pid=,args= --ppid "$demo_pid")"
    kill -INT "$run"
  fi
  cat <&3 >"$work/out" &
  exec 3<&-
  set +e
  wait "$demo_pid"
  code=$?
  set -e
  demo_pid=
  [ "$code" = 130 ] || fail "INT to the $target: the demo exits $code: $(cat "$work/out")"
  left=$(machine_pids "$work/interrupted-$target")
  [ -z "$left" ] || fail "INT to the $target: processes of the machine still run: $left"
done

# A kept machine: installed, then the rerun finds nothing to do, then --fresh installs again.
code=$(status_of "$work/out" --machine "$work/kept")
[ "$code" = 0 ] || fail "the first install: the demo exits $code: $(cat "$work/out")"
code=$(status_of "$work/out" --machine "$work/kept" --check)
[ "$code" = 0 ] || fail "the rerun with --check: the demo exits $code: $(cat "$work/out")"
grep -q '^Quorvel20.exe /quiet ended with exit code 9$' "$work/out" || fail "the rerun is not a 9: $(cat "$work/out")"
grep -q MISSING "$work/out" && fail "the rerun misses an item: $(cat "$work/out")"
code=$(status_of "$work/out" --machine "$work/kept" --fresh --check)
[ "$code" = 0 ] || fail "--fresh --check: the demo exits $code: $(cat "$work/out")"
grep -q '^Quorvel20.exe /quiet ended with exit code 0$' "$work/out" || fail "--fresh did not install anew: $(cat "$work/out")"
echo "PASS"

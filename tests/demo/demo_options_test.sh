#!/bin/sh
# What scripts/demo.sh does with the folder it is given and with a stop
# request. A folder that holds something other than a machine `winsim init`
# made is refused (exit 2) and left exactly as it was, with and without
# --fresh: a user's folder with a machine.json of their own among their files,
# a machine folder that holds a user's file too (for --fresh), a file in the
# folder's place. An option or nothing in the folder's place is refused and
# makes no folder; an unknown switch prints the usage (exit 2). A demo ended by
# TERM while the installer runs ends the run and the service and exits 143, and
# no process of the machine runs on.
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
. "$(dirname "$0")/demo_lib.sh"

# A user's thesis folder that happens to hold a machine.json.
mkdir -p "$work/thesis/photos"
echo '\documentclass{article}' >"$work/thesis/thesis.tex"
echo "a photo" >"$work/thesis/photos/lab.jpg"
echo '{"title": "the thesis", "drives": "mine"}' >"$work/thesis/machine.json"
# A machine that `winsim init` made, and in which the user keeps a file of their own.
"$build/bin/winsim" init --root "$work/machine-and-more" >/dev/null
echo "notes" >"$work/machine-and-more/notes.txt"
mkdir "$work/documents"
echo "the user's own file" >"$work/documents/letter.txt"
echo "a file" >"$work/plain"
# Folder | options | what the refusal says: each refused, and the folder left as it was.
while IFS='|' read -r folder options message; do
  snapshot "$work/$folder" >"$work/before"
  set +e
  demo --machine "$work/$folder" $options >"$work/out" 2>&1
  code=$?
  set -e
  [ "$code" = 2 ] || fail "--machine $folder $options: exit $code: $(cat "$work/out")"
  grep -qF "$message" "$work/out" || fail "--machine $folder $options: $(cat "$work/out")"
  snapshot "$work/$folder" | cmp -s - "$work/before" || fail "--machine $folder $options changed the folder"
done <<'ROWS'
thesis|--fresh|holds a machine.json that `winsim init` did not make there (no winsim-machine.txt)
thesis||holds a machine.json that `winsim init` did not make there (no winsim-machine.txt)
machine-and-more|--fresh|holds more than a machine (notes.txt)
documents|--fresh|is not empty and holds no machine
documents||is not empty and holds no machine
plain|--fresh|is not a folder
plain||is not a folder
ROWS

# An option or an empty text where the folder goes: refused, and no folder made (in the current folder).
mkdir "$work/current"
for value in -rf "" --fresh; do
  set +e
  (cd "$work/current" && demo --machine "$value" --fresh >"$work/out" 2>&1)
  code=$?
  set -e
  [ "$code" = 2 ] || fail "--machine '$value': exit $code: $(cat "$work/out")"
  grep -q '^demo.sh: --machine needs a folder' "$work/out" || fail "--machine '$value': $(cat "$work/out")"
done
[ -z "$(ls -A "$work/current")" ] || fail "a folder was made for an option: $(ls -A "$work/current")"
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
[ -f "$work/machine/machine.json" ] && [ -f "$work/machine/winsim-machine.txt" ] ||
  fail "the named machine folder is gone or not marked"
left=$(machine_pids "$work/machine")
[ -z "$left" ] || fail "processes of the machine still run after the demo ended: $left"
echo "PASS"

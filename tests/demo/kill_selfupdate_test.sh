#!/bin/sh
# The self-update chain killed part way. The product is installed silently on
# a fresh machine; the demo service then offers a newer installer (the build's,
# stamped 20.0.11.0 and signed). Each round puts the build's installer back as
# the installed copy and starts the scheduled check with it; the process that
# logs the round's step ends there at once (the machine trap
# "/traps/endAtLogLine"), then every process of the machine is ended. The
# scheduled checks are still on and the update lock is free. The next
# scheduled check then completes the update: the installed copy is the offered
# installer, registered as the installer's COM server, the task is on and no
# copy is left in the temporary folder.
#
#   kill_selfupdate_test.sh BUILD_DIR SIGNING_CERT SIGNING_KEY
set -eu
build=$1
cert=$2
key=$3
work=$(mktemp -d)
service_pid=
round=setup
. "$(dirname "$0")/kill_lib.sh"
# The failure, with the Warning and Error lines of the installers' logs.
fail() {
  echo "FAIL ($round): $*" >&2
  ls -tr "${logs:-/nonexistent}" 2>/dev/null | tail -n 4 | while read -r log; do
    grep -aE '^[[](W|E)[]]' "$logs/$log" | tail -n 10 >&2
  done
  exit 1
}
# Sets a machine setting (a JSON pointer's single name under "traps") to a JSON string.
set_trap() {
  /usr/bin/python3 - "$WINSIM_ROOT/machine.json" "$1" <<'EOF'
import json, sys
path, text = sys.argv[1], sys.argv[2]
machine = json.load(open(path))
machine.setdefault("traps", {})["endAtLogLine"] = text
open(path, "w").write(json.dumps(machine, indent=2) + "\n")
EOF
}
# The folders of the chain's copies left in the temporary folder.
temp_copies() { find "$(host 'C:\ProgramData\Quorvel 20\Installation\Temp')" -mindepth 2 -maxdepth 2 -type d 2>/dev/null | wc -l; }
trap cleanup EXIT INT TERM

# The offered installer.
cp "$build/bin/Quorvel20.exe" "$work/new.exe"
winsim rc version "$work/new.exe" 20.0.11.0 >/dev/null
winsim sign "$work/new.exe" --cert "$cert" --key "$key" >/dev/null

export WINSIM_ROOT="$work/machine"
winsim init --root "$WINSIM_ROOT" >/dev/null
winsim reg add 'HKLM\Software\Quorvel 20' /v installer_log_level /d Debug /reg:64 >/dev/null
logs=$(host 'C:\ProgramData\Quorvel 20\Installation')/logs
start_service --offer "20.0.11.0=$work/new.exe"
code=0
winsim run "\"$installer\" /quiet" >/dev/null 2>&1 || code=$?
[ "$code" = 0 ] || fail "the install ended with $code"
wait_machine 300 || fail "the machine's processes do not end by themselves"

for step in "Downloading new installer version ..." "Copy current module to " "Reg installer COM ..."; do
  round="at \"$step\""
  cp "$build/bin/Quorvel20.exe" "$(host "$copy")"
  set_trap "$step"
  winsim run "\"$copy\" /check-updates" >/dev/null 2>&1 &
  run_pid=$!
  timeout 300 sh -c 'while grep -q "\"endAtLogLine\": \"" "$1"; do sleep 0.1; done' wait-for "$WINSIM_ROOT/machine.json" ||
    fail "no process logged \"$step\""
  kill_machine || fail "the machine's processes do not end"
  wait "$run_pid" 2>/dev/null || true
  task_enabled || fail "the task is off after the kill"
  cmp -s "$build/bin/Quorvel20.exe" "$(host "$copy")" || cmp -s "$work/new.exe" "$(host "$copy")" ||
    fail "the installed copy is neither the old nor the new installer"

  # The next scheduled check completes the update: 0 when it hands over, 9 when the copy is up to date.
  code=0
  winsim run "\"$copy\" /check-updates" >/dev/null 2>&1 || code=$?
  [ "$code" = 0 ] || [ "$code" = 9 ] || fail "the next check ended with $code"
  wait_machine 300 || fail "the machine's processes do not end by themselves"
  cmp -s "$work/new.exe" "$(host "$copy")" || fail "the installed copy is not the offered installer"
  com_registered || fail "the installed copy is not registered as the COM server"
  task_enabled || fail "the task is off after the next check"
  [ "$(temp_copies)" = 0 ] || fail "$(temp_copies) copies left in the temporary folder"
  echo "ok ($round)"
done

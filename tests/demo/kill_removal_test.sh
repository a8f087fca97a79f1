#!/bin/sh
# The earlier-edition removal killed part way: on a fresh machine each round
# the fixture installs Quorvel 2021 (its programs running), and
# "RemovalProbe.exe --remove 10" removes it as the installation does. The
# removal is killed (without warning) at a step: every process of the
# machine when the removal's log shows the step's line, or the removal itself
# as it opens the step's folder (the machine's "/traps/endAtFolder", which
# lands exactly there). After the next Windows Installer call a rerun of the removal
# ends with the clean run's exit code 0 and reports the edition removed, and
# nothing of the edition is left: no module, folder, shortcut, key, entry or
# service, and no unfinished removal; a third run finds no edition.
#
#   kill_removal_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
. "$(dirname "$0")/kill_lib.sh"
trap cleanup EXIT INT TERM
rounds=0

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
fixture=$(winpath "$build/bin/earlier-edition-fixture.exe")
probe=$(winpath "$build/bin/RemovalProbe.exe")
edition='Quorvel 2021'
key_there() { winsim reg query "$1" "/reg:$2" >/dev/null 2>&1; }
registered() { winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null |
  grep -q "ProductName *REG_SZ *$1"; }

# One round: the removal killed at step $1, "log:LINE" or "folder:WINDOWS PATH".
run_round() {
  rounds=$((rounds + 1))
  export WINSIM_ROOT="$work/machine-$rounds"
  winsim init --root "$WINSIM_ROOT" >/dev/null
  winsim reg add 'HKLM\Software\Quorvel 20' /v installer_log_level /d Debug /reg:64 >/dev/null
  winsim run "\"$fixture\" 2021 --running" >/dev/null 2>&1 || fail "the fixture did not install $edition"
  logs=$(host 'C:\ProgramData\Quorvel 20\Installation')/logs
  rm -rf "$logs"

  case $1 in
    folder:*)
      /usr/bin/python3 -c 'import json, sys
path = sys.argv[1] + "/machine.json"
machine = json.load(open(path))
machine.setdefault("traps", {})["endAtFolder"] = [{"folder": sys.argv[2], "program": "RemovalProbe.exe"}]
json.dump(machine, open(path, "w"))' "$WINSIM_ROOT" "${1#folder:}"
      winsim run "\"$probe\" --remove 10" >/dev/null 2>&1 || true
      /usr/bin/python3 -c 'import json, sys
sys.exit(1 if json.load(open(sys.argv[1] + "/machine.json"))["traps"]["endAtFolder"] else 0)' "$WINSIM_ROOT" ||
        fail "the removal did not open ${1#folder:}" ;;
    log:*)
      winsim run "\"$probe\" --remove 10" >/dev/null 2>&1 &
      run_pid=$!
      timeout 300 sh -c 'while [ -z "$(ls "$1" 2>/dev/null)" ]; do sleep 0.1; done
                         tail -q -n +1 -F "$1"/* 2>/dev/null | grep -q -m 1 -F "$2"' \
        wait-for "$logs" "${1#log:}" || fail "no log line \"${1#log:}\""
      kill_machine || fail "the machine's processes do not end"
      wait "$run_pid" 2>/dev/null || true ;;
  esac

  # The next Windows Installer call rolls an interrupted uninstall back; the rerun finishes the removal.
  winsim run 'msiexec.exe /qn /x {00000000-0000-0000-0000-000000000000}' >/dev/null 2>&1 || true
  code=0
  out=$(winsim run "\"$probe\" --remove 10" 2>/dev/null) || code=$?
  [ "$code" = 0 ] || fail "the rerun ended with $code, not 0"
  printf '%s' "$out" | grep -qF "\"product\":\"$edition\",\"configId\":\"\"" || fail "the rerun did not remove $edition: $out"
  printf '%s' "$out" | grep -qF "\"status\":\"uninstall\"" || fail "the rerun's removal failed: $out"
  kill_machine || fail "the machine's processes do not end"

  ! registered "$edition" || fail "a module of $edition is still registered"
  for folder in "C:\\Program Files (x86)\\$edition" "C:\\Program Files\\$edition" "C:\\ProgramData\\$edition" \
                "C:\\Users\\Public\\Desktop\\$edition.lnk"; do
    [ ! -e "$(host "$folder")" ] || fail "$folder is left"
  done
  for key in "HKLM\\Software\\$edition:64" "HKLM\\Software\\$edition:32" \
             "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel2021:32"; do
    ! key_there "${key%:*}" "${key##*:}" || fail "${key%:*} (${key##*:}-bit view) is left"
  done
  for view in 32 64; do
    ! key_there 'HKLM\Software\Quorvel 20\Earlier Editions' "$view" || fail "a removal is recorded ($view-bit view)"
  done
  services=$(winsim reg query 'HKLM\SYSTEM\CurrentControlSet\Services' /reg:64 2>/dev/null | grep -c "\\\\$edition" || true)
  [ "$services" = 0 ] || fail "$services services of $edition are left"
  out=$(winsim run "\"$probe\" --remove 10" 2>/dev/null) || fail "the third run failed"
  printf '%s' "$out" | grep -qF '"found":[]' || fail "the third run found an edition: $out"
  kill_machine || fail "the machine's processes do not end"
  echo "ok ($round)"
}

# The first module's uninstall; the last module gone (the clean-up racing the kill); the clean-up at the
# shortcuts and at the 64-bit program folder (the last folder it deletes).
for step in "log:Uninstalling $edition module: OCR module X64" "log:Uninstalled $edition module: Main module" \
            "folder:C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$edition" \
            "folder:C:\\Program Files\\$edition"; do
  round="at \"$step\""
  run_round "$step"
done

#!/bin/sh
# The silent install killed part way: "Quorvel20.exe /quiet" on the demo
# service, on a fresh machine each round, is killed (every process of the
# machine, without warning) when its log shows a step (a download, an
# install, a registration) or after a seeded random delay (SEED, default the
# time; printed). After the next
# Windows Installer call each module is whole or absent, a recorded package
# verifies, app-config.json is whole, the entry is whole; a package-named
# file fails no signature check. Then a rerun installs everything: exit
# code 0 (9 when every module was in already), one entry, one task.
#
#   kill_test.sh BUILD_DIR [SEED]
set -eu
build=$1
seed=${2:-$(date +%s)}
work=$(mktemp -d)
service_pid=
cleanup() {
  kill_machine || true
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
# The failure, with the Warning and Error lines of the installer's last log.
fail() {
  echo "FAIL ($round): $*" >&2
  last=$(ls -t "${logs:-/nonexistent}"/*.txt 2>/dev/null | head -n 1)
  [ -n "$last" ] && grep -aE '^[[](W|E)[]]' "$last" | tail -n 20 >&2
  exit 1
}
winsim() { "$build/bin/winsim" "$@"; }
# The machine's running processes: those in its table but the listing tool itself, and those that carry the
# machine in their environment as winsim starts them (a program whose starter was ended before it entered
# the program in the table).
machine_pids() {
  {
    winsim ps 2>/dev/null | awk 'NR > 1 && !($NF == "ps" && $(NF - 1) ~ /\\winsim$/) { print $1 }'
    grep -lzsxF "WINSIM_ROOT=$WINSIM_ROOT" /proc/[0-9]*/environ | xargs -r grep -lzs '^WINSIM_PROCESS_IMAGE=' |
      cut -d/ -f3
  } | sort -u
}
# Every process of the machine, ended at once, and again until nothing of it runs; fails when some will not end.
kill_machine() {
  [ -n "${WINSIM_ROOT:-}" ] && [ -d "$WINSIM_ROOT" ] || return 0
  attempts=0
  while pids=$(machine_pids) && [ -n "$pids" ]; do
    attempts=$((attempts + 1))
    [ "$attempts" -le 100 ] || { echo "the machine's processes do not end: $pids" >&2; return 1; }
    for pid in $pids; do kill -9 "$pid" 2>/dev/null || true; done
    sleep 0.05
  done
}
trap cleanup EXIT INT TERM
echo "seed $seed"
rounds=0

installer="Z:$(printf '%s' "$build/bin/Quorvel20.exe" | tr / '\\')"
data='C:\ProgramData\Quorvel 20\Installation'
records='HKLM\Software\Quorvel 20\Installation'
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel 20'

# A value's data (32-bit view, as the installer writes it); empty when missing.
value() { winsim reg query "$1" /v "$2" /reg:32 2>/dev/null | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n 1; }
registered() { winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null |
  grep -q "ProductName *REG_SZ *$1\$"; }
host() { printf '%s' "$WINSIM_ROOT/drive_$(printf '%s' "$1" | cut -c1 | tr C c)$(printf '%s' "$1" | cut -c3- | tr '\\' /)"; }

# One round: kill when the log shows $1, or after $2 seconds when $1 is empty.
run_round() {
  rounds=$((rounds + 1))
  export WINSIM_ROOT="$work/machine-$rounds"
  winsim init --root "$WINSIM_ROOT" >/dev/null
  winsim reg add 'HKLM\Software\Quorvel 20' /v installer_log_level /d Debug /reg:64 >/dev/null
  rm -f "$work/out"
  mkfifo "$work/out"
  "$build/bin/quorvel-demo-service" --machine "$WINSIM_ROOT" >"$work/out" 2>&1 &
  service_pid=$!
  exec 3<"$work/out"
  read -r ready port <&3 || fail "the demo service did not start"
  cat <&3 >/dev/null &

  winsim run "\"$installer\" /quiet" >/dev/null 2>&1 &
  run_pid=$!
  logs=$(host "$data")/logs
  if [ -n "$1" ]; then
    timeout 300 sh -c 'while [ -z "$(ls "$1" 2>/dev/null)" ]; do sleep 0.1; done
                       tail -q -n +1 -F "$1"/* 2>/dev/null | grep -q -m 1 -F "$2"' \
      wait-for "$logs" "$1" || fail "no log line \"$1\""
  else
    sleep "$2"
  fi
  kill_machine || fail "the machine's processes do not end"
  wait "$run_pid" 2>/dev/null || true

  # The next Windows Installer call rolls an interrupted install back.
  winsim run 'msiexec.exe /qn /x {00000000-0000-0000-0000-000000000000}' >/dev/null 2>&1 || true
  folder=$(host 'C:\Program Files\Quorvel 20')
  for module in "main:Quorvel 20:quorvel.exe" "edit:Quorvel 20 Edit module:edit/edit.dat" \
                "ocr:Quorvel 20 OCR module:ocr/ocr.dat"; do
    name=${module%%:*}; rest=${module#*:}; product=${rest%%:*}; file=${rest#*:}
    if registered "$product"; then
      [ -f "$folder/$file" ] || fail "$product is registered without $file"
    else
      [ ! -e "$folder/$file" ] || fail "$file is there without $product"
    fi
    package=$(value "$records" "$name")
    if [ -n "$package" ]; then
      winsim verify "$package" >/dev/null || fail "the recorded package of $name does not verify: $package"
    fi
  done
  for package in "$(host "$data")"/*.msi; do
    [ -e "$package" ] || continue
    winsim verify "$package" >/dev/null || fail "$(basename "$package") does not verify"
  done
  config=$(host "$data")/app-config.json
  if [ -e "$config" ]; then
    /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$config" || fail "app-config.json is broken"
  fi
  if winsim reg query "$entry" /reg:32 >/dev/null 2>&1; then
    [ -n "$(value "$entry" UninstallString)" ] && [ -n "$(value "$entry" DisplayName)" ] || fail "a broken entry"
  fi
  winsim schtasks /query >/dev/null || fail "the task store cannot be read"

  # The rerun installs everything. When the killed run had installed every module already, the rerun has
  # no module to install and says so (9, up to date); it still leaves the entry and the task.
  expected=9
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    registered "$product" || expected=0
  done
  code=0
  winsim run "\"$installer\" /quiet" >/dev/null 2>&1 || code=$?
  [ "$code" = "$expected" ] || fail "the rerun ended with $code, not $expected"
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    registered "$product" || fail "$product missing after the rerun"
  done
  entries=$(winsim reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:32 2>/dev/null |
    grep -c "DisplayName *REG_SZ *Quorvel 20\$" || true)
  [ "$entries" = 1 ] || fail "$entries entries"
  tasks=$(winsim schtasks /query 2>/dev/null | grep -ci quorvel || true)
  [ "$tasks" = 1 ] || fail "$tasks tasks"
  kill_machine || fail "the machine's processes do not end"
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  exec 3<&-
  echo "ok ($round)"
}

for step in "Downloading module main" "Installing... main" "RegisterApplication "; do
  round="at \"$step\""
  run_round "$step" 0
done
# A seeded delay, up to the length of a whole run.
delays=$(awk -v seed="$seed" 'BEGIN { srand(seed); printf "%.1f\n", 0.5 + rand() * 8 }')
for delay in $delays; do
  round="after ${delay}s"
  run_round "" "$delay"
done

#!/bin/sh
# The product's flows killed part way: on a fresh machine with the demo
# service each round, a flow's run is killed without warning at a step: every
# process of the machine when its log shows a line, the installer itself
# right after a change its installs journal or a registry change it
# commits (the machine's traps, which land exactly there), or every process
# after a seeded random delay (SEED, default the time; printed). The flows: the install
# ("Quorvel20.exe /quiet"), and after a quiet install the uninstall
# ("/uninstall=quiet"), the modify ("/modify", Edit unticked) and the repair
# (REPAIR on the welcome page), the last two clicked through as a user does.
# After the next Windows Installer call each module is whole or absent, a
# recorded package verifies, app-config.json is whole, the entry is whole; a
# package-named file fails no signature check; an entry left names the
# installed copy, which is there, and Main's version; while Main stays after
# the uninstall, the modify or the repair, the update task is registered and
# switched on, and the desktop shortcut and the entry are there. Then the
# flow's rerun completes with the exit code of a clean run: the install leaves
# everything installed (0; 9 when every module was in already), one entry, one
# task; the uninstall leaves no module, no entry and no task (0); the modify
# and the repair end with 0, Edit gone after the modify, every module there
# after the repair. The installer's COM class is registered after every rerun
# but the uninstall's, which leaves it gone: a run killed between the
# unregistration of the installed copy and the registration of the copy that
# replaces it leaves it out until the next run.
#
#   kill_test.sh BUILD_DIR [SEED]                  the rows below
#   kill_test.sh BUILD_DIR --every-step [FLOW...]  each flow (all four when none is named) killed at every
#                                                  step: each line its clean run logs, each change its
#                                                  installs journal, each registry change it commits;
#                                                  prints a table of the steps, one row a flow and kind
set -eu
build=$1
shift
every_step=
if [ "${1:-}" = --every-step ]; then
  every_step=1
  shift
fi
seed=${1:-$(date +%s)}
work=$(mktemp -d)
service_pid=
. "$(dirname "$0")/kill_lib.sh"
trap cleanup EXIT INT TERM
echo "seed $seed"
rounds=0

# A fresh machine at WINSIM_ROOT, logging at Debug, with the demo service.
new_machine() {
  winsim init --root "$WINSIM_ROOT" >/dev/null
  winsim reg add 'HKLM\Software\Quorvel 20' /v installer_log_level /d Debug /reg:64 >/dev/null
  start_service
  logs=$(host "$data")/logs
}
# The machine with the product installed by a quiet run, its logs cleared and nothing of it running: made
# once, at "$work/installed", and copied for each round that starts from it.
make_installed() {
  export WINSIM_ROOT="$work/installed"
  new_machine
  winsim run "\"$installer\" /quiet" >/dev/null 2>&1 || fail "the install before the uninstall failed"
  rm -f "$logs"/*
  stop_machine
}
# A machine with the demo service, made ready for the flow $1: fresh for the install, a copy of the installed
# machine for the others.
start_machine() {
  rounds=$((rounds + 1))
  case $1 in
    uninstall | modify | repair)
      [ -d "$work/installed" ] || make_installed
      export WINSIM_ROOT="$work/machine-$rounds"
      cp -a "$work/installed" "$WINSIM_ROOT"
      start_service
      logs=$(host "$data")/logs
      ;;
    *)
      export WINSIM_ROOT="$work/machine-$rounds"
      new_machine
      ;;
  esac
}
stop_machine() {
  kill_machine || fail "the machine's processes do not end"
  stop_service
}
# The flow's run, and what its user does in its windows (pairs of what a window shows and what is clicked).
arguments() {
  case $1 in
    install) echo /quiet ;;
    uninstall) echo /uninstall=quiet ;;
    modify) echo /modify ;;
    repair) echo ;;
  esac
}
user_steps() {
  case $1 in
    # Edit unticked when the page shows it ticked (a killed modify may have left it out already).
    modify)
      take_steps "#edit-option" "" && { click_in "#edit-option:checked" "#edit-option" || true; } &&
        take_steps "#next" "#next" "#run" "#close"
      ;;
    repair) take_steps "#repair" "#repair" "#run" "#close" ;;
  esac
}
# Sets the machine's trap $1 (a member of "traps" in machine.json) to the JSON value $2; takes it away when
# $2 is empty.
set_trap() {
  /usr/bin/python3 -c 'import json, os, sys
path = sys.argv[1] + "/machine.json"
with open(path) as f:
    machine = json.load(f)
traps = machine.setdefault("traps", {})
if sys.argv[3]:
    traps[sys.argv[2]] = json.loads(sys.argv[3])
else:
    traps.pop(sys.argv[2], None)
with open(path + ".new", "w") as f:
    json.dump(machine, f)
os.replace(path + ".new", path)' "$WINSIM_ROOT" "$1" "$2"
}
# Whether the machine's trap $1 sprang: it clears itself (null) as it does. Asked every 50 ms while a run
# goes on, so read with grep rather than a Python start each time: machine.json is replaced whole, and
# both its writers put ": " between a member's name and its value.
trap_sprang() {
  grep -qF "\"$1\": null" "$WINSIM_ROOT/machine.json"
}
# The version (major.minor.build) of the main module as Windows Installer records it; empty when Main is
# not registered.
main_version() {
  winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null |
    awk '/^HKEY/ { main = 0 } $1 == "ProductName" { main = ($0 ~ /REG_SZ +Quorvel 20$/) }
      $1 == "Version" && main { print $3; exit }' |
    { read -r v && echo "$((v >> 24)).$(((v >> 16) & 255)).$((v & 65535))" || true; }
}

# One round of the flow $1, killed at the step $2: "log:LINE" as a process of the run logs the line,
# "journal:N" right after the Nth change its installs journal, "registry:N" right after the Nth registry
# change the installer commits, or after $3 seconds when $2 is empty. Each step is a trap of the machine,
# which ends the process that reaches it; every other process of the machine is killed as soon as it sprang.
# "sprang" tells whether the trap ended the run.
run_round() {
  start_machine "$1"
  trap_name=
  case $2 in
    log:*)
      trap_name=endAtLogLine
      set_trap "$trap_name" "$(/usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "${2#log:}")"
      ;;
    journal:*) trap_name=endInstallAfterStep; set_trap "$trap_name" "${2#journal:}" ;;
    registry:*)
      trap_name=endAfterRegistryWrite
      set_trap "$trap_name" "{\"program\": \"Quorvel20.exe\", \"count\": ${2#registry:}}"
      ;;
  esac
  winsim run "\"$installer\" $(arguments "$1")" >/dev/null 2>&1 &
  run_pid=$!
  user_steps "$1" >/dev/null 2>&1 &
  user_pid=$!
  sprang=
  if [ -n "$trap_name" ]; then
    # Until the trap springs, or the run ends whole when the flow has no such step.
    while kill -0 "$run_pid" 2>/dev/null && ! trap_sprang "$trap_name"; do sleep 0.05; done
    if trap_sprang "$trap_name"; then sprang=1; fi
  else
    sleep "$3"
  fi
  kill_machine "$run_pid" || fail "the machine's processes do not end"
  [ -z "$trap_name" ] || set_trap "$trap_name" ""
  wait "$run_pid" 2>/dev/null || true
  kill "$user_pid" 2>/dev/null || true
  wait "$user_pid" 2>/dev/null || true
  user_pid=

  # The next Windows Installer call rolls an interrupted install back.
  winsim run 'msiexec.exe /qn /x {00000000-0000-0000-0000-000000000000}' >/dev/null 2>&1 || true
  folder=$(host 'C:\Program Files\Quorvel 20')
  products=$(installed_products)
  recorded=$(key_values "$records") || recorded=
  for module in "main:Quorvel 20:quorvel.exe" "edit:Quorvel 20 Edit module:edit/edit.dat" \
                "ocr:Quorvel 20 OCR module:ocr/ocr.dat"; do
    name=${module%%:*}; rest=${module#*:}; product=${rest%%:*}; file=${rest#*:}
    if registered "$product"; then
      [ -f "$folder/$file" ] || fail "$product is registered without $file"
    else
      [ ! -e "$folder/$file" ] || fail "$file is there without $product"
    fi
    package=$(value "$recorded" "$name")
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
  main=$(main_version)
  if listed=$(key_values "$entry"); then
    uninstall=$(value "$listed" UninstallString)
    [ -n "$uninstall" ] && [ -n "$(value "$listed" DisplayName)" ] || fail "a broken entry"
    program=$(printf '%s' "$uninstall" | sed -n 's/^"\([^"]*\)".*/\1/p')
    [ -f "$(host "$program")" ] || fail "the entry names $program, which is not there"
    if [ -n "$main" ]; then
      case $(value "$listed" DisplayVersion) in
        "$main".*) ;;
        *) fail "the entry's version $(value "$listed" DisplayVersion) is not Main's $main" ;;
      esac
    fi
  fi
  tasks=$(winsim schtasks /query 2>/dev/null) || fail "the task store cannot be read"
  # A flow of the installed product leaves what the product registered while Main stays.
  case $1 in
    uninstall | modify | repair)
      if [ -n "$main" ]; then
        printf '%s\n' "$tasks" | grep -qxF "$task	Ready" || fail "Main stays without its task: $tasks"
        task_enabled || fail "Main stays with its task switched off"
        [ -f "$(host 'C:\Users\Public\Desktop\Quorvel 20.lnk')" ] || fail "Main stays without its desktop shortcut"
        [ -n "$listed" ] || fail "Main stays without its entry"
      fi
      ;;
  esac

  rerun_$1
  stop_machine
  echo "ok ($round)"
}

# The rerun installs everything. When the killed run had installed every module already, the rerun has
# no module to install and says so (9, up to date); it still leaves the entry and the task.
rerun_install() {
  expected=9
  products=$(installed_products)
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    registered "$product" || expected=0
  done
  code=0
  winsim run "\"$installer\" /quiet" >/dev/null 2>&1 || code=$?
  [ "$code" = "$expected" ] || fail "the rerun ended with $code, not $expected"
  products=$(installed_products)
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    registered "$product" || fail "$product missing after the rerun"
  done
  entries=$(winsim reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:32 2>/dev/null |
    grep -c "DisplayName *REG_SZ *Quorvel 20\$" || true)
  [ "$entries" = 1 ] || fail "$entries entries"
  tasks=$(winsim schtasks /query 2>/dev/null | grep -ci quorvel || true)
  [ "$tasks" = 1 ] || fail "$tasks tasks"
  com_registered || fail "the installer's COM class is not registered after the rerun"
}

# The rerun removes what is left: no module, no entry, no task. When the killed run had removed every module
# already, the rerun has no module to remove and says so (9); it still clears the entry and the task.
rerun_uninstall() {
  expected=9
  products=$(installed_products)
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    ! registered "$product" || expected=0
  done
  code=0
  winsim run "\"$installer\" /uninstall=quiet" >/dev/null 2>&1 || code=$?
  [ "$code" = "$expected" ] || fail "the rerun ended with $code, not $expected"
  products=$(installed_products)
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    ! registered "$product" || fail "$product still there after the rerun"
  done
  ! winsim reg query "$entry" /reg:32 >/dev/null 2>&1 || fail "the entry is still there after the rerun"
  tasks=$(winsim schtasks /query 2>/dev/null | grep -ci quorvel || true)
  [ "$tasks" = 0 ] || fail "$tasks tasks after the rerun"
  ! com_registered || fail "the installer's COM class is still registered after the rerun"
}

# The rerun of the user's maintenance: the modules left out (none for the repair) are gone, the others there.
rerun_maintenance() {
  code=0
  winsim run "\"$installer\" $(arguments "$1")" >/dev/null 2>&1 &
  run_pid=$!
  user_steps "$1" || fail "the user's steps of the rerun failed"
  wait "$run_pid" || code=$?
  [ "$code" = 0 ] || fail "the rerun ended with $code, not 0"
  products=$(installed_products)
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    if [ "$1" = modify ] && [ "$product" = "Quorvel 20 Edit module" ]; then
      ! registered "$product" || fail "$product still there after the rerun"
    else
      registered "$product" || fail "$product missing after the rerun"
    fi
  done
  com_registered || fail "the installer's COM class is not registered after the rerun"
}
rerun_modify() { rerun_maintenance modify; }
rerun_repair() { rerun_maintenance repair; }

# The steps that a clean run of the flow $1 logs, one a line: its Info lines, and for the uninstall the
# lines of its work (its removal deletes the log at its end, so the log is copied while it runs). A line is
# cut before an id made anew each run (the installation id), so that the killed run shows it too.
logged_steps() {
  round="clean $1"
  start_machine "$1"
  winsim run "\"$installer\" $(arguments "$1")" >/dev/null 2>&1 &
  run_pid=$!
  user_steps "$1" >/dev/null 2>&1 &
  user_pid=$!
  mkdir -p "$work/logs.$1"
  # Copied while the run goes on, and once more after it: the lines of its end are the last written.
  while :; do
    ended=
    kill -0 "$run_pid" 2>/dev/null || ended=1
    for log in "$logs"/*.txt; do
      [ -e "$log" ] && cp "$log" "$work/logs.$1/" 2>/dev/null
    done
    [ -z "$ended" ] || break
    sleep 0.1
  done
  stop_machine
  kill "$user_pid" 2>/dev/null || true
  wait "$user_pid" 2>/dev/null || true
  user_pid=
  cat "$work/logs.$1"/*.txt | tr -d '\r' | grep -aE '^[[]I[]]|Uninstalling |task /check-updates|Uninstall module|RemoveApplication |Unreg installer COM|RemoveDesktopShortcut|Cleanup installer root dir|Installing |Downloading |Uninstaled |Copy current module to|Reg installer COM|RegisterApplication ' |
    sed -e 's/^[[][A-Z][]]\([[][^]]*[]]\)\{5\}: //' \
      -e 's/\(^\|[^{]\)[0-9A-Fa-f]\{8\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{4\}-[0-9A-Fa-f]\{12\}.*/\1/' |
    grep -v '^staring \|^cmd: \|^Finished ' | awk '!seen[$0]++'
}

# Each flow killed at every step: its logged lines, then each journalled change and each committed
# registry change in turn until the trap is left set (the flow has no more of the kind). Prints the count of
# steps per flow and kind.
if [ -n "$every_step" ]; then
  [ $# -gt 0 ] || set -- install uninstall modify repair
  table=
  for flow in "$@"; do
    logged_steps "$flow" >"$work/steps"
    lines=0
    while IFS= read -r step; do
      round="$flow at \"$step\""
      run_round "$flow" "log:$step" 0 </dev/null
      [ -z "$sprang" ] || lines=$((lines + 1))
    done <"$work/steps"
    table="$table$(printf '%-10s %-12s %4d' "$flow" "log lines" "$lines")
"
    for kind in journal registry; do
      n=0
      while :; do
        round="$flow at $kind step $((n + 1))"
        run_round "$flow" "$kind:$((n + 1))" 0 </dev/null
        [ -n "$sprang" ] || break
        n=$((n + 1))
      done
      table="$table$(printf '%-10s %-12s %4d' "$flow" "$kind" "$n")
"
    done
  done
  echo "steps killed at:"
  printf '%s' "$table"
  exit 0
fi
# One row per flow and step: the flows of other runs join the table with their own rows.
while IFS='|' read -r flow step; do
  round="$flow at $step"
  run_round "$flow" "$step" 0 </dev/null
  [ -n "$sprang" ] || fail "the run ended before its $step"
done <<'ROWS'
install|log:Downloading module main
install|log:Installing... main
install|log:Copy current module to
install|journal:3
install|registry:2
install|log:RegisterApplication 
uninstall|log:Stop task /check-updates
uninstall|log:Uninstalling ocr
uninstall|registry:3
uninstall|log:Unreg installer COM
modify|log:Uninstalling edit
modify|journal:2
repair|log:/fpm
repair|registry:1
ROWS
# A seeded delay, up to the length of a whole run.
delays=$(awk -v seed="$seed" 'BEGIN { srand(seed); printf "%.1f\n", 0.5 + rand() * 8 }')
for delay in $delays; do
  round="install after ${delay}s"
  run_round install "" "$delay"
done

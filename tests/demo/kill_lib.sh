# What the kill and race tests share: the machine's tools, its processes and ending them all at once, the
# demo service, what the product leaves on the machine and a user's clicks in the installer's windows.
# Sourced once "build" names the build folder and "work" the test's scratch folder; WINSIM_ROOT names the
# machine, "service_pid" the demo service when one runs, "user_pid" the user's clicks when they go on, "logs"
# the log folder and "round" the round.
cleanup() {
  if [ -n "${user_pid:-}" ]; then kill "$user_pid" 2>/dev/null || true; fi
  kill_machine || true
  if [ -n "${service_pid:-}" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
# The failure, with the Warning and Error lines of the last log written.
fail() {
  echo "FAIL ($round): $*" >&2
  last=$(ls -t "${logs:-/nonexistent}"/*.txt 2>/dev/null | head -n 1)
  [ -n "$last" ] && grep -aE '^[[](W|E)[]]' "$last" | tail -n 20 >&2
  exit 1
}
winsim() { "$build/bin/winsim" "$@"; }
# The machine's running processes: those in its table but the listing tool itself, those that carry the
# machine in their environment as winsim starts them (a program whose starter was ended before it entered
# the program in the table), and the host processes named as arguments (a run's `winsim run`).
machine_pids() {
  {
    winsim ps 2>/dev/null | awk 'NR > 1 && !($NF == "ps" && $(NF - 1) ~ /\\winsim$/) { print $1 }'
    grep -lzsxF "WINSIM_ROOT=$WINSIM_ROOT" /proc/[0-9]*/environ | xargs -r grep -lzs '^WINSIM_PROCESS_IMAGE=' |
      cut -d/ -f3
    for pid in "$@"; do running "$pid" && echo "$pid"; done
  } | sort -u
}
# The processes $@ stopped, and with them every process they started, until none is left running among
# their children: a stopped process starts nothing more, so a child forked but not yet in the machine's
# table (its environment still its starter's) is caught through its parent. Prints them all.
stop_with_children() {
  all=$(printf '%s\n' "$@" | sort -u)
  new=$all
  while [ -n "$new" ]; do
    for pid in $new; do kill -STOP "$pid" 2>/dev/null || true; done
    children=$(ps -o pid= --ppid "$(printf '%s\n' $new | paste -sd, -)" 2>/dev/null | tr -d ' ')
    new=$(printf '%s\n--\n%s\n' "$all" "$children" | awk '$0 == "--" { after = 1; next }
      !after { seen[$0] = 1; next } $0 != "" && !seen[$0]++ { print }')
    all=$(printf '%s\n%s\n' "$all" "$new" | sed '/^$/d' | sort -u)
  done
  printf '%s\n' "$all"
}
# Every process of the machine (and the host processes named as arguments, with what they started), ended
# at once, and again until nothing of it runs; fails when some will not end.
kill_machine() {
  [ -n "${WINSIM_ROOT:-}" ] && [ -d "$WINSIM_ROOT" ] || return 0
  attempts=0
  while pids=$(machine_pids "$@") && [ -n "$pids" ]; do
    attempts=$((attempts + 1))
    [ "$attempts" -le 100 ] || { echo "the machine's processes do not end: $pids" >&2; return 1; }
    for pid in $(stop_with_children $pids); do kill -9 "$pid" 2>/dev/null || true; done
    sleep 0.05
  done
}
# The host path of a Windows path on the machine's drive C:.
host() { printf '%s' "$WINSIM_ROOT/drive_$(printf '%s' "$1" | cut -c1 | tr C c)$(printf '%s' "$1" | cut -c3- | tr '\\' /)"; }
# Whether the host process $1 still runs (an ended process that its parent has not yet waited for does not).
running() {
  { read -r stat </proc/"$1"/stat; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# Waits up to $1 seconds until the machine's processes whose listing matches the pattern $2 (any, when
# empty) have ended by themselves (a chain's steps and the clean-up after them); fails when some still run
# then. The machine is listed again only once the processes it listed have ended: a listing starts a
# sanitized program, a look at a host process costs nothing.
wait_machine() {
  deadline=$(($(date +%s) + $1))
  while pids=$(winsim ps 2>/dev/null | awk -v pattern="${2:-}" 'NR > 1 && $NF != "ps" && $0 ~ pattern { print $1 }') &&
    [ -n "$pids" ]; do
    for pid in $pids; do
      while running "$pid"; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.1
      done
    done
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The demo service for the machine, with the further arguments given; it has printed its port, and what it
# prints later is read on so that it never blocks.
start_service() {
  rm -f "$work/out"
  mkfifo "$work/out"
  "$build/bin/quorvel-demo-service" --machine "$WINSIM_ROOT" "$@" >"$work/out" 2>&1 &
  service_pid=$!
  exec 3<"$work/out"
  read -r ready port <&3 || fail "the demo service did not start"
  cat <&3 >/dev/null &
}
stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
  exec 3<&-
}

# The build's installer, and what an installation leaves on the machine.
installer="Z:$(printf '%s' "$build/bin/Quorvel20.exe" | tr / '\\')"
data='C:\ProgramData\Quorvel 20\Installation'
copy="$data\\Quorvel20.exe"
records='HKLM\Software\Quorvel 20\Installation'
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel 20'
task='\Corvanel Software\Quorvel 20\Installer updater'
class='HKLM\Software\Classes\CLSID\{6F2A94C1-3B7D-4E58-9A1C-52D80B7E43A6}'

# The values of the key $1 (32-bit view, as the installer writes them) as the machine lists them; fails when
# the key is missing. `value` takes a value's data from such a list: empty when missing.
key_values() { winsim reg query "$1" /reg:32 2>/dev/null; }
value() { printf '%s\n' "$1" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n 1; }
# The names of the products registered with Windows Installer, one a line; read into "products" once for each
# look at the machine, which `registered` then asks.
installed_products() { winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null |
  sed -n 's/^ *ProductName *REG_SZ *//p'; }
registered() { printf '%s\n' "$products" | grep -qxF "$1"; }
# Whether the installed copy is registered as the installer's COM server (in either view).
com_registered() {
  for view in 32 64; do
    winsim reg query "$class\\Elevation" /v Enabled /reg:$view 2>/dev/null | grep -q 'Enabled *REG_DWORD *0x1$' &&
      return 0
  done
  return 1
}
task_enabled() {
  xml=$(winsim schtasks /query /tn "$task" /xml 2>/dev/null) || return 1
  ! printf '%s' "$xml" | grep -q '<Enabled>false'
}

# Clicks $2 (nothing when empty) in a window of the installer that shows $1 within a second; fails when none
# shows it. One wait asks the window over and over, instead of a tool started for each look; only the
# windows a user sees are asked.
click_in() {
  for pid in $(winsim ps 2>/dev/null | awk -F '\t' 'NR > 1 && /Quorvel20\.exe/ { print $1 }'); do
    for window in $(winsim ui windows "$pid" 2>/dev/null | /usr/bin/python3 -c 'import json, sys
print("\n".join(str(w["window"]) for w in json.load(sys.stdin) if w["visible"] and w["document"]))' 2>/dev/null); do
      winsim ui wait "$pid" "$window" "$1" --timeout 1 >/dev/null 2>&1 &&
        { [ -z "$2" ] || winsim ui click "$pid" "$window" "$2" >/dev/null 2>&1; } && return 0
    done
  done
  return 1
}
# The user's steps (pairs of what a window shows and what is clicked), each waited for up to two minutes;
# while a step has not come, the function named by "meanwhile" (when set) does what else the user does.
take_steps() {
  while [ $# -ge 2 ]; do
    deadline=$(($(date +%s) + 120))
    until click_in "$1" "$2"; do
      [ "$(date +%s)" -lt "$deadline" ] || return 1
      if [ -n "${meanwhile:-}" ]; then "$meanwhile" || sleep 0.2; else sleep 0.2; fi
    done
    shift 2
  done
}

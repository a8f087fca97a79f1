#!/bin/sh
# Installs the demo product on a fresh simulated machine: starts the local
# demo service (quorvel-demo-service), runs "Quorvel20.exe /quiet" through
# `winsim run`, prints the service's requests and the installer's Info log
# lines as they come, then the exit code and what is installed.
#
#   scripts/demo.sh [--machine DIR [--fresh]] [--check]
#
# --machine DIR  the machine folder, kept at the end (default: a temporary one,
#                removed at the end); made when missing, used as it is when
#                `winsim init` made a machine there (its mark, winsim-machine.txt),
#                refused when it holds anything else
# --fresh        start DIR's machine again from nothing: only what the machine
#                is made of is removed, and a machine folder that holds anything
#                else is refused
# --check        also end non-zero when an item of the installed product is
#                missing or, when the run installed, the log did not show the
#                download and install steps
# Exit status: 0 when the installer ended 0 (installed) or 9 (nothing to do);
# 1 when it ended with another code, or --check found an item missing; 2 for a
# wrong command line or a folder refused (nothing is touched then); 130 when
# the demo or its run is interrupted (Ctrl-C, INT), 143 on TERM: the
# installer's run and the service end.
# BUILD_DIR (environment) names the build folder (default: build beside scripts/).
set -eu

# A shell starts the commands it runs in the background with INT ignored, and a script cannot trap a
# signal it was started ignoring: the demo starts itself again with INT at its default, so that an
# interrupt sent to it ends the run as Ctrl-C does.
if [ -z "${DEMO_SIGNALS_RESET:-}" ]; then
  DEMO_SIGNALS_RESET=1 exec env --default-signal=INT sh "$0" "$@"
fi
unset DEMO_SIGNALS_RESET

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
machine=
fresh=0
check=0
usage="usage: scripts/demo.sh [--machine DIR [--fresh]] [--check]"
while [ $# -gt 0 ]; do
  case $1 in
    --machine)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "demo.sh: --machine needs a folder" >&2; exit 2; }
      case $2 in -*)
        echo "demo.sh: --machine needs a folder, not the option $2 (a folder of that name: ./$2)" >&2
        exit 2 ;;
      esac
      machine=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    --check) check=1; shift ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ "$fresh" = 0 ] || [ -n "$machine" ] || { echo "demo.sh: --fresh needs --machine DIR" >&2; exit 2; }
for program in winsim quorvel-demo-service Quorvel20.exe; do
  [ -x "$build/bin/$program" ] || {
    echo "demo.sh: $build/bin/$program is missing; build first:" >&2
    echo "  cmake -S $here -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build $build" >&2
    exit 2
  }
done
build=$(cd "$build" && pwd)

# A machine folder is one `winsim init` made and marked. What a machine is made of: the mark, machine.json,
# the registry database (with the database's and the atomic writer's side files), system/ and the drive
# folders.
mark=winsim-machine.txt
machine_entry() {  # machine_entry NAME
  case $1 in
    "$mark" | "$mark".tmp.* | machine.json | machine.json.tmp.* | registry.db | registry.db-* | registry.db.tmp.* | \
      system | drive_[a-y]) return 0 ;;
  esac
  return 1
}
# The names in the folder $1 (hidden ones too), one a line; a name with a line break counts as two.
entries() {
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then printf '%s\n' "${entry##*/}"; fi
  done
}
# A folder the user names is never deleted: it is a machine already, or empty, or made here; --fresh
# removes only a machine's own entries, from a folder that holds nothing else.
if [ -n "$machine" ]; then
  if { [ -e "$machine" ] || [ -L "$machine" ]; } && [ ! -d "$machine" ]; then
    echo "demo.sh: $machine is not a folder" >&2
    exit 2
  fi
  if [ -d "$machine" ] && [ -n "$(entries "$machine")" ]; then
    if [ ! -f "$machine/$mark" ]; then
      if [ -e "$machine/machine.json" ]; then
        echo "demo.sh: $machine holds a machine.json that \`winsim init\` did not make there (no $mark); name a new or empty folder" >&2
      else
        echo "demo.sh: $machine is not empty and holds no machine; name a new or empty folder" >&2
      fi
      exit 2
    fi
    if [ "$fresh" = 1 ]; then
      foreign=$(entries "$machine" | while IFS= read -r name; do machine_entry "$name" || printf '%s ' "$name"; done)
      if [ -n "$foreign" ]; then
        echo "demo.sh: $machine holds more than a machine (${foreign% }); --fresh empties only a folder that holds a machine alone" >&2
        exit 2
      fi
    fi
  fi
fi

work=$(mktemp -d)
keep_machine=1
if [ -z "$machine" ]; then machine=$work/machine; keep_machine=0; fi
service_pid=
follow_pid=
run_pid=
cleanup() {
  if [ -n "$run_pid" ]; then kill -TERM "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; fi
  if [ -n "$follow_pid" ]; then kill "$follow_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  return 0
}
interrupted() {  # interrupted STATUS
  trap - EXIT INT TERM
  echo "demo.sh: interrupted" >&2
  cleanup
  exit "$1"
}
trap cleanup EXIT
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

if [ "$fresh" = 1 ]; then
  entries "$machine" | while IFS= read -r name; do
    if machine_entry "$name"; then rm -rf -- "${machine:?}/$name"; fi
  done
fi
mkdir -p "$machine"
machine=$(cd "$machine" && pwd)
export WINSIM_ROOT=$machine
winsim() { "$build/bin/winsim" "$@"; }
winsim init >/dev/null

# The service: its first line is "ready <port>"; the rest is printed as it comes.
mkfifo "$work/service"
"$build/bin/quorvel-demo-service" --machine "$machine" >"$work/service" 2>&1 &
service_pid=$!
exec 3<"$work/service"
read -r ready port <&3 || { echo "demo.sh: the demo service did not start" >&2; exit 1; }
echo "demo service: $ready on port $port"
sed -u 's/^/[service] /' <&3 &

logs="$machine/drive_c/ProgramData/Quorvel 20/Installation/logs"
shown=$work/log-lines
: >"$shown"
ls "$logs" 2>/dev/null | sort >"$work/logs-before" || true

installer="Z:$(printf '%s' "$build/bin/Quorvel20.exe" | tr / '\\')"
# The status keeps 8 bits; the file gets the whole exit code.
"$build/bin/winsim" run --exit-code-file "$work/exit-code" "\"$installer\" /quiet" &
run_pid=$!

# The Info, Warning and Error lines of every log file the run's processes write, as they come: each file
# gets its follower when it appears, and every follower ends once it has printed its file to its end
# after the run.
(
  followed=$work/logs-followed
  cp "$work/logs-before" "$followed"
  while :; do
    running=0
    kill -0 "$run_pid" 2>/dev/null && running=1
    for file in "$logs"/*.txt; do
      [ -f "$file" ] || continue
      name=${file##*/}
      grep -qxF "$name" "$followed" && continue
      echo "$name" >>"$followed"
      tail --pid="$run_pid" -n +1 -F "$file" 2>/dev/null | grep -a --line-buffered '^\[[IWEF]\]' |
        tee -a "$shown" | sed -u 's/^/[log] /' &
    done
    [ "$running" = 1 ] || break
    sleep 0.2
  done
  wait
) &
follow_pid=$!

set +e
wait "$run_pid"
status=$?
set -e
run_pid=
code=$(cat "$work/exit-code" 2>/dev/null || echo "$status")
case $code in '' | *[!0-9]*) code=$status ;; esac
# winsim run's status is the program's code (255 for a larger one), unless an interrupt of winsim run
# ended the program: then it is 128 + the signal.
shown_code=$code
[ "$code" -le 255 ] || shown_code=255
if [ "$status" != "$shown_code" ]; then
  echo "demo.sh: the installer's run was interrupted; it ended with exit code $code" >&2
  interrupted "$status"
fi
wait "$follow_pid" 2>/dev/null || true
follow_pid=

echo
echo "Quorvel20.exe /quiet ended with exit code $code"
missing=0
item() {  # item NAME FOUND-TEXT
  if [ -n "$2" ]; then printf '  %-28s %s\n' "$1:" "$2"; else printf '  %-28s MISSING\n' "$1:"; missing=$((missing + 1)); fi
}
value() {  # value KEY NAME: the data of a registry value (32-bit view, as the installer writes it)
  winsim reg query "$1" /v "$2" /reg:32 2>/dev/null | sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n 1
}
entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel 20'
echo "Programs and Features entry:"
item "name" "$(value "$entry" DisplayName)"
item "version" "$(value "$entry" DisplayVersion)"
item "UninstallString" "$(value "$entry" UninstallString)"
echo "Products:"
for module in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
  item "$module" "$(winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null |
    grep -q "ProductName *REG_SZ *$module\$" && echo registered)"
done
echo "Files:"
folder="$machine/drive_c/Program Files/Quorvel 20"
item "quorvel.exe" "$(find "$folder" -maxdepth 1 -iname quorvel.exe 2>/dev/null | head -n 1)"
item "Edit module" "$(find "$folder" -iname edit.dat 2>/dev/null | head -n 1)"
item "OCR module" "$(find "$folder" -iname ocr.dat 2>/dev/null | head -n 1)"
echo "Scheduled task:"
task=$(winsim schtasks /query 2>/dev/null | grep -i quorvel | head -n 1)
item "task" "$task"
echo "Shortcut:"
shortcut=$(find "$machine/drive_c/Users" -iname '*Quorvel*.lnk' 2>/dev/null | head -n 1)
target=
if [ -n "$shortcut" ] && command -v lnkinfo >/dev/null; then
  target=$(lnkinfo "$shortcut" 2>/dev/null | sed -n 's/^[[:space:]]*Local path[[:space:]]*: //p' | head -n 1)
fi
item "shortcut target" "$target"
echo "Configuration:"
config=$(find "$machine/drive_c" -iname app-config.json 2>/dev/null | head -n 1)
# Whole and readable: a JSON document whose immutable settings carry a configuration id and a signature.
config_ok=
if [ -n "$config" ] && python3 - "$config" <<'PY' 2>/dev/null; then config_ok="$config"; fi
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    immutable = json.load(f)["applicationSettings"]["immutable"]
sys.exit(0 if immutable.get("configId") and immutable.get("signature") else 1)
PY
item "app-config.json" "$config_ok"

echo "Log lines shown:"
if [ "$code" = 9 ]; then
  echo "  none expected: every module is up to date"
else
  for step in "Downloading module" "Installing..."; do
    item "$step" "$(grep -cF "]: $step " "$shown" | grep -vx 0)"
  done
fi

kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
service_pid=
echo "demo service stopped"
if [ "$keep_machine" = 1 ]; then echo "machine kept in $machine"; fi
if [ "$code" != 0 ] && [ "$code" != 9 ]; then
  echo "demo.sh: the install failed: Quorvel20.exe ended with exit code $code" >&2
  exit 1
fi
if [ "$check" = 1 ] && [ "$missing" != 0 ]; then
  echo "demo.sh --check: $missing item(s) missing" >&2
  exit 1
fi
exit 0

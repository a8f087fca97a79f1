#!/bin/sh
# Installs the demo product on a fresh simulated machine: starts the local
# demo service (quorvel-demo-service), runs "Quorvel20.exe /quiet" through
# `winsim run`, prints the service's requests and the installer's Info log
# lines as they come, then the exit code and what is installed.
#
#   scripts/demo.sh [--machine DIR [--fresh]] [--check]
#
# --machine DIR  the machine folder, kept at the end (default: a temporary one,
#                removed at the end); created when missing, used as it is when
#                it holds a machine, refused when it holds anything else
# --fresh        start DIR's machine again from nothing (only a folder that
#                holds a machine is emptied)
# --check        end non-zero when the run failed, an item of the installed
#                product is missing or the log did not show the download and
#                install steps
# Ctrl-C ends the installer's run and the service and exits 130 (143 on TERM).
# BUILD_DIR (environment) names the build folder (default: build beside scripts/).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
machine=
fresh=0
check=0
usage="usage: scripts/demo.sh [--machine DIR [--fresh]] [--check]"
while [ $# -gt 0 ]; do
  case $1 in
    --machine) [ $# -ge 2 ] || { echo "demo.sh: --machine needs a folder" >&2; exit 2; }; machine=$2; shift 2 ;;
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
# A folder the user names is never deleted: it is a machine already, or empty, or made here.
if [ -n "$machine" ]; then
  if [ -e "$machine" ] && [ ! -d "$machine" ]; then
    echo "demo.sh: $machine is not a folder" >&2
    exit 2
  fi
  if [ -d "$machine" ] && [ ! -f "$machine/machine.json" ] && [ -n "$(ls -A "$machine")" ]; then
    echo "demo.sh: $machine is not empty and holds no machine (no machine.json); name a new or empty folder" >&2
    exit 2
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

if [ "$fresh" = 1 ] && [ -f "$machine/machine.json" ]; then
  find "$machine" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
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
for step in "Downloading module" "Installing..."; do
  item "$step" "$(grep -cF "]: $step " "$shown" | grep -vx 0)"
done

kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
service_pid=
echo "demo service stopped"
if [ "$keep_machine" = 1 ]; then echo "machine kept in $machine"; fi
if [ "$check" = 1 ] && { [ "$code" != 0 ] || [ "$missing" != 0 ]; }; then
  echo "demo.sh --check: exit code $code, $missing item(s) missing" >&2
  exit 1
fi
exit 0

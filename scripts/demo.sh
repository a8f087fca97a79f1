#!/bin/sh
# Installs the demo product on a fresh simulated machine: starts the local
# demo service (quorvel-demo-service), runs "Quorvel20.exe /quiet" through
# `winsim run`, prints the service's requests and the installer's Info log
# lines as they come, then the exit code and what is installed.
#
#   scripts/demo.sh [--machine DIR] [--check]
#
# --machine DIR  the machine folder (made fresh; default: a temporary one,
#                removed at the end)
# --check        end non-zero when an item of the installed product is missing
# BUILD_DIR (environment) names the build folder (default: build beside scripts/).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
machine=
check=0
while [ $# -gt 0 ]; do
  case $1 in
    --machine) [ $# -ge 2 ] || { echo "demo.sh: --machine needs a folder" >&2; exit 2; }; machine=$2; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "usage: scripts/demo.sh [--machine DIR] [--check]" >&2; exit 2 ;;
  esac
done
for program in winsim quorvel-demo-service Quorvel20.exe; do
  [ -x "$build/bin/$program" ] || { echo "demo.sh: $build/bin/$program is missing: build first" >&2; exit 2; }
done

work=$(mktemp -d)
keep_machine=1
if [ -z "$machine" ]; then machine=$work/machine; keep_machine=0; fi
service_pid=
tail_pid=
cleanup() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  return 0
}
trap cleanup EXIT INT TERM

rm -rf "$machine"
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

# The installer's Info lines, as the log grows (the follower ends with this script).
logs="$machine/drive_c/ProgramData/Quorvel 20/Installation/logs"
(
  while [ ! -d "$logs" ]; do sleep 0.2; done
  tail --pid=$$ -q -n +1 -F "$logs"/* 2>/dev/null | grep --line-buffered ' Info ' | sed -u 's/^/[log] /'
) &
tail_pid=$!

installer="Z:$(printf '%s' "$build/bin/Quorvel20.exe" | tr / '\\')"
set +e
winsim run "\"$installer\" /quiet"
code=$?
set -e
sleep 0.5
kill "$tail_pid" 2>/dev/null || true
tail_pid=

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
item "app-config.json" "$config"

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

# What the kill tests share: the machine's tools, its processes and ending them all at once.
# Sourced once "build" names the build folder and "work" the test's scratch folder; WINSIM_ROOT names the
# machine, "service_pid" the demo service when one runs, "logs" the log folder and "round" the round.
cleanup() {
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
# The host path of a Windows path on the machine's drive C:.
host() { printf '%s' "$WINSIM_ROOT/drive_$(printf '%s' "$1" | cut -c1 | tr C c)$(printf '%s' "$1" | cut -c3- | tr '\\' /)"; }

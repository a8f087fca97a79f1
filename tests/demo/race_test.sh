#!/bin/sh
# Two of the product's flows on one machine at once: each pair of flows that
# change the installation, the second started a seeded offset after the first
# (before it, when the offset is negative), on a fresh copy of a machine made
# once for all rows (without the product, with it, with its earlier version).
# Once both have ended, and all they started, the row holds when
#   - each exit code is a true outcome of its own flow, given what the other
#     did: the flows are taken in the order they ended, as if each had run
#     alone on the machine the one before it left. A flow ends with a code of
#     its own there (0 with its work done, 9 when there was none, 18 refused
#     having touched nothing), or with another code that its log names as a
#     failure, and then it may have done part of its work; a flow run from the
#     installed copy cannot start once a removal took the copy away. Each
#     step a flow handed over from (the self-update's) ended with a code of
#     its own too, and no run of the installer was ended by another;
#   - the machine is what the flows left so, and it is consistent: with the
#     product installed, Programs and Features lists it and points at the
#     installed copy, which is there and is the installer's COM server, the
#     installation record names the installation folder and, for each
#     installed module and no other, a cached package that verifies, each
#     installed module's files are there and the update task is there and
#     enabled; without it, none of these is left.
# The seed is printed, and a table of the rows at the end; the exit status
# is 1 when a row does not hold.
#
#   race_test.sh BUILD_DIR [SEED]         one row per pair, at a seeded offset where the flows meet
#   race_test.sh BUILD_DIR --all [SEED]   every pair at several offsets
#
# The installer the self-update rows offer is signed with the build's
# certificate ($SIGNING_CERT and $SIGNING_KEY; by default those the build made).
set -eu
build=$(cd "$1" && pwd)
shift
all=
[ "${1:-}" = --all ] && all=1 && shift
seed=${1:-$(date +%s)}
work=$(mktemp -d)
service_pid=
round=setup
. "$(dirname "$0")/kill_lib.sh"
. "$(dirname "$0")/race_lib.sh"
trap 'end_users; cleanup' EXIT INT TERM
echo "seed $seed"

# The machines the rows start from, each made once: "none" (a fresh machine), "whole" (the product
# installed silently), "old" (the product's earlier version installed silently) and "offered" (as "whole",
# while the update service offers a newer installer).
make_machine() {
  export WINSIM_ROOT="$work/$1"
  case $1 in
    none)
      winsim init --root "$WINSIM_ROOT" >/dev/null
      winsim reg add 'HKLM\Software\Quorvel 20' /v installer_log_level /d Debug /reg:64 >/dev/null
      return ;;
    whole) cp -a "$work/none" "$WINSIM_ROOT"; start_service ;;
    old) cp -a "$work/none" "$WINSIM_ROOT"; start_service --modules 20.0.9.1 ;;
  esac
  code=0
  winsim run "\"$installer\" /quiet" >/dev/null 2>&1 || code=$?
  [ "$code" = 0 ] || fail "the install of the \"$1\" machine ended with $code"
  kill_machine || fail "the machine's processes do not end"
  stop_service
}
round="the machines"
cp "$build/bin/Quorvel20.exe" "$work/offered.exe"
winsim rc version "$work/offered.exe" 20.0.11.0 >/dev/null
winsim sign "$work/offered.exe" --cert "${SIGNING_CERT:-$build/signing/certificate.pem}" \
  --key "${SIGNING_KEY:-$build/signing/key.pem}" >/dev/null
for machine in none whole old; do make_machine "$machine"; done

# One row, named $1: on a copy of the machine $2, the flow $3 started at 0 and the flow $4 at $5 seconds.
rows=0
failed=0
run_row() {
  rows=$((rows + 1))
  round="$1 at $5s"
  export WINSIM_ROOT="$work/row-$rows"
  cp -a "$work/$([ "$2" = offered ] && echo whole || echo "$2")" "$WINSIM_ROOT"
  if [ "$2" = offered ]; then start_service --offer "20.0.11.0=$work/offered.exe"; else start_service; fi
  logs=$(host "$data")/logs
  before=$(machine_state)
  known=$(winsim ps --all | wc -l)
  if [ -e "$(host "$copy")" ]; then removal_program=$copy; else removal_program=$installer; fi
  case $5 in
    -*) start_flow B "$4"; sleep "${5#-}"; start_flow A "$3" ;;
    *) start_flow A "$3"; sleep "$5"; start_flow B "$4" ;;
  esac
  # Five minutes for both, and all they started: more than any wait of theirs.
  row_deadline=$(($(date +%s) + 300))
  verdict=
  if ! ended A || ! ended B || ! wait_machine $((row_deadline - $(date +%s))) 'Quorvel20[.]exe'; then
    verdict="the flows did not end: $(showing)"
  fi
  end_users
  kill_machine || fail "the machine's processes do not end"
  stop_service

  winsim ps --all | tail -n +$((known + 1)) >"$work/starts"
  outcome A "$3"
  outcome B "$4"
  state=$(machine_state)
  problems=$(consistency "$state")
  [ -n "$verdict" ] || verdict=$(judge "$before" "$state")
  [ -z "$problems" ] || verdict="${verdict:+$verdict; }inconsistent: $problems"
  if [ -n "$verdict" ]; then
    failed=$((failed + 1))
  else
    verdict=ok
    # A failure a flow named is told, as the outcome it was.
    for role in A B; do
      eval "named=\$named_$role flow=\$flow_$role"
      [ -z "$named" ] || verdict="$verdict, $flow failed: $named"
    done
  fi
  printf '%s\t%s\t%s / %s\t%s\t%s\t%s\n' "$1" "$5" "$code_A" "$code_B" "$state" \
    "$([ -z "$problems" ] && echo yes || echo no)" "$verdict" >>"$work/table"
  printf '%s: %s / %s, %s: %s\n' "$round" "$code_A" "$code_B" "$state" "$verdict"
  rm -rf "$WINSIM_ROOT"
}

# The pairs: the machine, the two flows, and the range of the second's offset in tenths of a second (from
# before the first flow's work to after it, as long as the runs take on this machine).
pairs() {
  cat <<'PAIRS'
none|install|removal|-20|20
whole|removal|install|-20|20
none|install|install|-15|15
whole|modify|install|-20|120
old|app-update|removal|-30|40
offered|self-update|user-start|-60|30
whole|repair|removal|-20|120
whole|modify|embedding|-20|120
PAIRS
}
count=1
[ -z "$all" ] || count=5
index=0
pairs >"$work/pairs"
while IFS='|' read -r machine first second low high; do
  index=$((index + 1))
  # The range in as many parts as the pair has rows, an offset at a seeded place in each; a single row
  # takes its offset from the middle half, where the two flows' work meets.
  for offset in $(awk -v seed="$seed" -v i="$index" -v lo="$low" -v hi="$high" -v n="$count" 'BEGIN {
    srand(seed + 7919 * i)
    if (n == 1) { quarter = (hi - lo) / 4; lo += quarter; hi -= quarter }
    for (k = 0; k < n; k++) {
      offset = sprintf("%.1f", (lo + (hi - lo) * (k + rand()) / n) / 10)
      print offset == "-0.0" ? "0.0" : offset
    }
  }'); do
    run_row "$first x $second ($machine)" "$machine" "$first" "$second" "$offset" </dev/null
  done
done <"$work/pairs"

echo
echo "seed $seed: $rows rows, $failed failed"
echo "(offset: of the second flow's start, in seconds; codes: the first's / the second's; machine: Main, Edit"
echo "and OCR, n the build's, o the earlier version, - none, then the installed copy, b the build's installer,"
echo "n the offered one, - none)"
{
  printf 'flow pair\toffset\tcodes\tmachine\tconsistent?\tresult\n'
  cat "$work/table"
} | awk -F '\t' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END {
    for (r = 1; r <= NR; r++) {
      for (i = 1; i < 6; i++) printf ("%-" (width[i] + 2) "s"), cell[r, i]
      print cell[r, 6]
    }
  }'
[ "$failed" = 0 ]

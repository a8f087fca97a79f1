# The race test's flows, what each of them may end with, and the machine they leave.
# Sourced after kill_lib.sh; "work" holds what each of the row's two flows printed, started and logged as
# A.* and B.*, and "starts" what the row started (as `winsim ps --all` lists it).

# The flows: what runs, and what its user does in its windows.
#   install      the build's installer, silent, as a deployment tool runs it
#   removal      the quiet removal: the installed copy's, or the build installer's on a machine without one
#   modify       a user's Modify from Programs and Features, Edit unticked
#   repair       a user's start of the installed copy, REPAIR on its welcome page
#   app-update   the application's request to update the modules; its user closes what it shows at its end
#   self-update  the scheduled check while a newer installer is offered, and the steps it starts
#   user-start   a user's Modify while a newer installer is offered (the start may update the copy first)
#   embedding    the application asking the installer's COM server, which COM starts, for the Edit module
command_of() {
  case $1 in
    install) printf '"%s" /quiet' "$installer" ;;
    removal) printf '"%s" /uninstall=quiet' "$removal_program" ;;
    modify | user-start) printf '"%s" /modify' "$copy" ;;
    repair) printf '"%s"' "$copy" ;;
    app-update) printf '"%s" /app-update=1' "$copy" ;;
    self-update) printf '"%s" /check-updates' "$copy" ;;
  esac
}
user_of() {
  meanwhile=close_message
  case $1 in
    modify | user-start)
      take_steps "#edit-option" "" && { click_in "#edit-option:checked" "#edit-option" || true; } &&
        take_steps "#next" "#next" "#run" "#close" || true
      ;;
    repair) take_steps "#repair" "#repair" "#run" "#close" || true ;;
    # The balloon of a failed update: closed, not kept on in the background, finished.
    app-update)
      take_steps "#try-again" "" && { click_in "#try-again" "#close" || true; } &&
        take_steps "#no" "#no" "#finish" "#finish" || true
      ;;
    *) return 0 ;;
  esac
  # A message that comes after the user's steps is closed as well.
  while :; do close_message || sleep 0.5; done
}
# What the installer's runs show: each run's command line, and the pages its windows show.
showing() {
  winsim ps 2>/dev/null | awk -F '\t' 'NR > 1 && $4 !~ /winsim/ && $4 ~ /Quorvel20[.]exe/ { print $1 "\t" $4 }' |
    while IFS="$(printf '\t')" read -r pid commandLine; do
      printf '%s [' "$(printf '%s' "$commandLine" | sed 's/.*Quorvel20[.]exe"* *//')"
      for window in $(winsim ui windows "$pid" 2>/dev/null | /usr/bin/python3 -c 'import json, sys
print("\n".join(str(w["window"]) for w in json.load(sys.stdin) if w["visible"] and w["document"]))' 2>/dev/null); do
        winsim ui dump "$pid" "$window" 2>/dev/null | /usr/bin/python3 -c 'import json, sys
pages = []
def visit(node):
    if node.get("visible", True) is False:
        return
    if "document" in node:
        pages.append(node.get("attributes", {}).get("src", "?"))
        visit(node["document"])
    for child in node.get("children", []):
        visit(child)
visit(json.load(sys.stdin)["document"])
print(pages[-1] if pages else "a window", end=" ")' 2>/dev/null || true
      done
      printf '] '
    done
}
# A user reads a message the installer shows and closes it.
close_message() { click_in "#message" "#close"; }

# Ends the users of the row's flows.
end_users() {
  for role in A B; do
    eval "user=\${user_$role:-}"
    [ -z "$user" ] || { kill "$user" 2>/dev/null || true; wait "$user" 2>/dev/null || true; }
    eval "user_$role="
  done
}
# Starts the flow $2 as the row's flow $1 (A or B), with its user.
start_flow() {
  eval "flow_$1=\$2 status_$1="
  if [ "$2" = embedding ]; then
    "$build/bin/winsim" com invoke --elevate "${class##*\\}" InstallModules edit >"$work/$1.out" 2>&1 &
  else
    "$build/bin/winsim" run "$(command_of "$2")" >"$work/$1.out" 2>&1 &
  fi
  eval "starter_$1=\$!"
  user_of "$2" >/dev/null 2>&1 &
  eval "user_$1=\$!"
}
# Waits until the starter of the row's flow $1 (A or B) has ended; fails when it still runs at the row's
# deadline.
ended() {
  eval "pid=\$starter_$1"
  while running "$pid"; do
    [ "$(date +%s)" -lt "$row_deadline" ] || return 1
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  eval "status_$1=\$status"
}

# When the process $1 of the machine ended: the machine's process table keeps a file for each ended process,
# named after it, and written as it ended.
ended_at() {
  ls -t "$WINSIM_ROOT/system/processes/$1"-*.exit 2>/dev/null | head -n 1 | xargs -r stat -c %.Y
}
# The row's starts that descend from the host process $1, as `winsim ps --all` lists them.
tree_of() { awk -F '\t' -v root="$1" 'BEGIN { tree[root] = 1 } tree[$2] { tree[$1] = 1; print }' "$work/starts"; }
# The log of the process $1: in the log folder, or in the archive of the logs that a removal leaves.
log_of() {
  cat "$(host "$data")/logs/"*_"$1".txt 2>/dev/null || true
  /usr/bin/python3 -c 'import sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        for name in archive.namelist():
            if name.endswith("_" + sys.argv[2] + ".txt"): sys.stdout.buffer.write(archive.read(name))
except (OSError, zipfile.BadZipFile):
    pass' "$(host 'C:\ProgramData\Quorvel20.exe.logs.zip')" "$1"
}
# The failure a log names: its first Error line, when the run ended by itself (a run ended by another, or
# crashed, logs no end).
failure_in() {
  awk '/^\[E\]/ && failure == "" { failure = $0 } /: Finished Quorvel 20 installer\r?$/ { finished = 1 }
    END { if (finished) print failure }' | sed 's/^\[E\]\([[][^]]*[]]\)\{5\}: //; s/\r$//' | cut -c1-100
}
# The codes that the flow $1 ends with by itself: 9 (nothing to do, also no newer installer) among them.
own_codes() {
  case $1 in
    install) echo 0 9 18 ;;
    app-update) echo 0 9 18 missing ;;
    self-update) echo 15 9 18 missing ;;
    embedding) echo 0 18 refused served missing ;;
    removal) echo 0 9 18 missing ;;
    *) echo 0 18 missing ;;
  esac
}

# The installer's helper runs (registration, clean-up, plug-ins), told apart from the steps of a flow.
helper_runs='[/-](regserver|unregserver|cleanuptempfolder|call-rescan-plugins)'

# What the flow $2, the row's flow $1, came to: "code_$1" (its last step's exit code; "missing" when its
# program had gone, "refused" when the COM server turned the request down, "served" when a run of the other
# flow took the request), "end_$1" (when it ended; empty when unknown), "replaced_$1" (when a step of it
# put the offered installer in place of the installed copy), "named_$1" (the failure its log names, when the
# code is none of its own) and "steps_$1" (the steps it started that ended with no code of their own).
outcome() {
  eval "starter=\$starter_$1 status=\$status_$1"
  tree_of "$starter" >"$work/$1.tree"
  awk -F '\t' -v helper="$helper_runs" '$4 ~ /Quorvel20[.]exe$/ && tolower($5) !~ helper' "$work/$1.tree" \
    >"$work/$1.runs"
  finish=$(awk -F '\t' '$3 == "15" && $5 ~ /[/]update=finish/ { print $1; exit }' "$work/$1.runs")
  last=$(tail -n 1 "$work/$1.runs")
  if [ -z "$last" ]; then
    # No run of the installer: its program was not there, the COM server was not registered, or a run that
    # was there already took the request (before or after its own work).
    code="no run ($status)"
    if grep -q 'cannot be found\|^activation ' "$work/$1.out"; then code=missing; fi
    if grep -q '^InstallModules 0x00000000' "$work/$1.out"; then code=served; fi
    pid=$starter
  else
    pid=$(printf '%s' "$last" | cut -f1)
    code=$(printf '%s' "$last" | cut -f3)
  fi
  if [ "$2" = embedding ] && grep -q '^InstallModules 0x80030100' "$work/$1.out"; then code=refused; fi
  # Each step before the last handed over to the next (a finishing step may be refused), or its log names
  # its failure; a helper run's own failure is its flow's business, but ended by another process (1067) or
  # crashed (1), it had none.
  head -n -1 "$work/$1.runs" | while IFS="$(printf '\t')" read -r step parent exit image commandLine; do
    case $commandLine:$exit in
      *"/update=finish"*:15 | *"/update=finish"*:18 | *:0) ;;
      *) [ -n "$(log_of "$step" | failure_in)" ] || printf '%s ended %s; ' "${commandLine##*.exe\"}" "$exit" ;;
    esac
  done >"$work/$1.steps"
  awk -F '\t' -v helper="$helper_runs" '
    $4 ~ /Quorvel20[.]exe$/ && ($3 == "1067" || $3 == "1") && tolower($5) ~ helper {
    printf "%s ended %s; ", substr($5, index($5, ".exe\"") + 5), $3 }' "$work/$1.tree" >>"$work/$1.steps"
  named=
  : >"$work/$1.log"
  case " $(own_codes "$2") " in
    *" $code "*) ;;
    *)
      log_of "$pid" >"$work/$1.log"
      named=$(failure_in <"$work/$1.log")
      ;;
  esac
  end=$(ended_at "$pid")
  [ "$code" != served ] || end=
  replaced=
  if [ -n "$finish" ]; then
    replaced=$(ended_at "$finish")
    replaced=${replaced:-${end:-0}}
  fi
  eval "code_$1=\$code end_$1=\$end replaced_$1=\$replaced named_$1=\$named"
  eval "steps_$1=\$(cat \"\$work/$1.steps\")"
}

# The machine as four letters: Main, Edit and OCR (n: the build's version, o: the earlier one, -: not
# installed) and the installed copy (b: the build's installer, n: the offered one, -: none).
machine_state() {
  versions=$(winsim reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null | awk '
    /^HKEY/ { name = ""; version = "" }
    /^ *ProductName / { name = $0; sub(/^ *ProductName *REG_SZ */, "", name) }
    /^ *Version / { version = $NF }
    name != "" && version != "" { print name "\t" version; name = ""; version = "" }')
  state=
  for product in "Quorvel 20" "Quorvel 20 Edit module" "Quorvel 20 OCR module"; do
    case $(printf '%s\n' "$versions" | awk -F '\t' -v product="$product" '$1 == product { print $2 }') in
      0x1400000a) state="${state}n" ;;
      0x14000009) state="${state}o" ;;
      "") state="${state}-" ;;
      *) state="${state}?" ;;
    esac
  done
  file=$(host "$copy")
  if [ ! -e "$file" ]; then
    state="${state}-"
  elif cmp -s "$file" "$build/bin/Quorvel20.exe"; then
    state="${state}b"
  elif cmp -s "$file" "$work/offered.exe"; then
    state="${state}n"
  else
    state="${state}?"
  fi
  echo "$state"
}

# What is wrong with the machine in the state $1, separated by "; "; nothing when it is consistent.
consistency() {
  problems=
  products=$(installed_products)
  recorded=$(key_values "$records") || recorded=
  listed=$(key_values "$entry") || listed=
  folder=$(value "$recorded" INSTALL_FOLDER)
  [ -n "$folder" ] || folder='C:\Program Files\Quorvel 20'
  for module in "main:Quorvel 20:quorvel.exe" "edit:Quorvel 20 Edit module:edit\\edit.dat" \
                "ocr:Quorvel 20 OCR module:ocr\\ocr.dat"; do
    name=${module%%:*}; rest=${module#*:}; product=${rest%%:*}; file=${rest#*:}
    package=$(value "$recorded" "$name")
    if registered "$product"; then
      [ -e "$(host "$folder\\$file")" ] || problem "$product is installed without $file"
      if [ -z "$package" ]; then
        problem "the record names no package of $name"
      elif ! winsim verify "$package" >/dev/null 2>&1; then
        problem "the recorded package of $name does not verify"
      fi
    else
      [ ! -e "$(host "$folder\\$file")" ] || problem "$file is left without $product"
      [ -z "$package" ] || problem "the record names a package of $name, which is not installed"
    fi
  done
  case ${1%?} in
    ---)
      [ ! -e "$(host "$copy")" ] || problem "the installed copy is left"
      [ -z "$listed" ] || problem "the Programs and Features entry is left"
      [ -z "$recorded" ] || problem "the installation record is left"
      ! winsim schtasks /query /tn "$task" >/dev/null 2>&1 || problem "the update task is left"
      for view in 32 64; do
        ! winsim reg query "$class" /reg:$view >/dev/null 2>&1 || problem "the COM class is left ($view-bit view)"
      done
      ! ls "$(host "$data")"/*.msi >/dev/null 2>&1 || problem "packages are left in the data folder"
      ;;
    *)
      registered "Quorvel 20" || problem "modules are installed without Main"
      [ -e "$(host "$copy")" ] || problem "no installed copy"
      if [ -z "$listed" ]; then
        problem "no Programs and Features entry"
      else
        case $(value "$listed" UninstallString) in
          "\"$copy\" "*) ;;
          *) problem "the entry's removal is not the installed copy's: $(value "$listed" UninstallString)" ;;
        esac
      fi
      [ -n "$(value "$recorded" INSTALL_FOLDER)" ] || problem "the record names no installation folder"
      task_enabled || problem "the update task is missing or disabled"
      com_registered && [ "$(value "$(key_values "$class\\LocalServer32")" '(Default)')" = "\"$copy\"" ] ||
        problem "the installed copy is not the COM server"
      ;;
  esac
  for package in "$(host "$data")"/*.msi; do
    [ -e "$package" ] || continue
    winsim verify "$package" >/dev/null 2>&1 || problem "$(basename "$package") does not verify"
  done
  printf '%s' "$problems"
}
problem() { problems="${problems:+$problems; }$*"; }

# The machines the flow $1 may leave when it ends with the code $2 on the machine $3 (see machine_state), one
# a line; none when the code is no outcome of the flow there.
after() {
  s=$3
  m=${s%???}; t=${s#?}; e=${t%??}; t=${s#??}; o=${t%?}; c=${s#???}
  case $1:$2 in
    *:18 | *:refused) echo "$s" ;;
    # Started from the installed copy, which a removal had taken away.
    *:missing) [ "$c" != - ] || echo "$s" ;;
    install:0) [ "$s" = nnnb ] || echo nnnb ;;
    install:9) [ "$s" != nnnb ] || echo nnnb ;;
    removal:0) echo ---- ;;
    removal:9) [ "$m$e$o" != --- ] || echo ---- ;;
    modify:0 | user-start:0) [ "$m" = - ] || echo "$m-$o$c" ;;
    repair:0) [ "$m" = - ] || echo "$s" ;;
    app-update:0) case $m$e$o in *o*) echo "$(printf '%s' "$m$e$o" | tr o n)$c" ;; esac ;;
    app-update:9) case $m$e$o in -* | *o*) ;; *) echo "$s" ;; esac ;;
    embedding:0 | embedding:served) [ "$m" = - ] || echo "${m}n$o$c" ;;
    self-update:15) [ "$c" = - ] || echo "$s" ;;
    self-update:9) [ "$c" != n ] || echo "$s" ;;
  esac
}
# Each machine between $1 and $2: each letter of the one or of the other.
between() {
  for a in "${1%???}" "${2%???}"; do
    for b in "$(echo "$1" | cut -c2)" "$(echo "$2" | cut -c2)"; do
      for d in "$(echo "$1" | cut -c3)" "$(echo "$2" | cut -c3)"; do
        for f in "${1#???}" "${2#???}"; do echo "$a$b$d$f"; done
      done
    done
  done | sort -u
}
# The machines that the row's flow $1 (A or B) may leave on the machine $2: those of its code, or when its
# log names a failure, those between the machine and one its work would have left.
effects() {
  eval "flow=\$flow_$1 code=\$code_$1 named=\$named_$1"
  if [ -n "$named" ]; then
    for own in $(own_codes "$flow"); do after "$flow" "$own" "$2"; done | while read -r done_; do
      between "$2" "$done_"
    done
  else
    after "$flow" "$code" "$2"
  fi | sort -u
}
# The machines that the event $1 leaves on the machines $2: "A:ended" or "B:ended", the flow's end, or
# "A:replaced" or "B:replaced", a step of the flow putting the offered installer in place of the installed
# copy.
happen() {
  for state in $2; do
    case $1 in
      *:replaced) printf '%s\n' "$state" | sed 's/[b?]$/n/' ;;
      *) effects "${1%%:*}" "$state" ;;
    esac
  done | sort -u
}
# Why the row's flows A and B do not explain the machine $2 that they left on the machine $1; nothing when
# they do. What they did is taken in the order it came to pass, as their runs ended; the two flows' ends
# either way round when they came within a twentieth of a second or when a request was served by a run of
# the other flow.
judge() {
  why=
  for role in A B; do
    eval "code=\$code_$role named=\$named_$role steps=\$steps_$role flow=\$flow_$role"
    case " $(own_codes "$flow") " in
      *" $code "*) ;;
      *)
        if [ -z "${code%%no run*}" ]; then
          why="${why:+$why; }$flow did not start: $(head -n 1 "$work/$role.out")"
        elif [ -z "$named" ] && [ -s "$work/$role.log" ]; then
          why="${why:+$why; }$flow ended $code, naming no failure in its log"
        elif [ -z "$named" ]; then
          why="${why:+$why; }$flow ended $code, with nothing in its log"
        fi
        ;;
    esac
    [ -z "$steps" ] || why="${why:+$why; }$flow's steps: $steps"
  done
  [ -z "$why" ] || { printf '%s' "$why"; return 0; }
  events=$(for role in A B; do
    eval "end=\$end_$role replaced=\$replaced_$role"
    [ -z "$replaced" ] || echo "$replaced $role:replaced"
    echo "${end:-9999999999} $role:ended"
  done | sort -n | awk '{ printf "%s ", $2 }')
  orders=$events
  ifs=$IFS
  if awk -v a="$end_A" -v b="$end_B" 'BEGIN { d = a - b; exit !(a == "" || b == "" || (d < 0.05 && d > -0.05)) }'; then
    orders="$events,$(printf '%s' "$events" | sed 's/A:ended/X/; s/B:ended/A:ended/; s/X/B:ended/')"
  fi
  IFS=,
  for order in $orders; do
    IFS=$ifs
    states=$1
    why=
    for event in $order; do
      left=$(happen "$event" "$states")
      if [ -z "$left" ]; then
        eval "flow=\$flow_${event%%:*} code=\$code_${event%%:*}"
        why="$flow ended $code on $(echo $states | tr ' ' '|')"
        break
      fi
      states=$left
    done
    if [ -z "$why" ]; then
      ! printf '%s\n' "$states" | grep -qxF -e "$2" || return 0
      why="the flows leave $(echo $states | tr ' ' '|'), not $2"
    fi
    IFS=,
  done
  IFS=$ifs
  printf '%s' "$why"
}

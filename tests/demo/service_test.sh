#!/bin/sh
# The demo service on a fresh machine: it is ready, the machine trusts it and
# reaches it by the product's names, a module's name leads to its signed
# package (which the machine verifies), the update service offers nothing
# newer, and each tenth of a package sent is told. Offered an installer, the
# update service declares its version and link and the link serves the file;
# asked for the modules of an earlier version, a module's name leads to its
# package of that version. Stopped, it takes its endpoints out of the
# machine's settings and keeps the others. Asked for help it prints a usage
# that says what each option does; an option without its value is refused.
# Usage: service_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINSIM_ROOT="$work/machine"
"$build/bin/winsim" init --root "$WINSIM_ROOT" >/dev/null
# An endpoint of the machine's own, which the service leaves alone.
python3 - "$WINSIM_ROOT/machine.json" <<'EOF'
import json, sys
machine = json.load(open(sys.argv[1]))
machine.setdefault("network", {})["endpoints"] = {"intranet.example:443": "10.0.0.1:443"}
open(sys.argv[1], "w").write(json.dumps(machine, indent=2) + "\n")
EOF
mkfifo "$work/out"
"$build/bin/quorvel-demo-service" --machine "$WINSIM_ROOT" --fail edit=404 >"$work/out" 2>&1 &
service_pid=$!
exec 3<"$work/out"
read -r ready port <&3 || fail "the service ended before it was ready"
[ "$ready" = ready ] || fail "first line: $ready $port"
# The rest of its output, kept while it serves.
cat <&3 >"$work/log" &

grep -q "download.quorvel.example:443\": \"127.0.0.1:$port" "$WINSIM_ROOT/machine.json" || fail "no endpoint"
"$build/bin/winsim" trust list | grep -q "Quorvel Demo Service Root" || fail "the root is not trusted"

resolve="--connect-to download.quorvel.example:443:127.0.0.1:$port --connect-to services.quorvel.invalid:443:127.0.0.1:$port"
# The machine trusts the root; curl is told to accept it too.
curl -sS -k $resolve -o /dev/null -w '%{http_code} %{redirect_url}\n' -I \
  https://download.quorvel.example/x64/module/main >"$work/head"
grep -q "^302 https://download.quorvel.example/quorvel-20-startup-20.0.10.3187-x64.msi" "$work/head" \
  || fail "HEAD of the module: $(cat "$work/head")"
curl -sS -k -L $resolve -o "$work/main.msi" https://download.quorvel.example/x86/module/main \
  || fail "the module download"
cp "$work/main.msi" "$WINSIM_ROOT/drive_c/main.msi"
"$build/bin/winsim" verify 'C:\main.msi' >/dev/null || fail "the package does not verify"
code=$(curl -sS -k $resolve -o /dev/null -w '%{http_code}' https://download.quorvel.example/x64/module/edit)
[ "$code" = 404 ] || fail "--fail edit=404 answered $code"
curl -sS -k $resolve -X POST -d '{}' https://services.quorvel.invalid/api/v1/products/info >"$work/update"
grep -q '"revision":3187' "$work/update" || fail "update reply: $(cat "$work/update")"

kill "$service_pid"
wait "$service_pid" || true
service_pid=
wait
endpoints=$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["network"]["endpoints"]))' \
  "$WINSIM_ROOT/machine.json")
[ "$endpoints" = '{"intranet.example:443": "10.0.0.1:443"}' ] || fail "endpoints after the stop: $endpoints"
grep -q "GET https://download.quorvel.example/quorvel-20-startup-20.0.10.3187-x86.msi 200" "$work/log" \
  || fail "the request was not printed: $(cat "$work/log")"
[ "$(grep -c "quorvel-20-startup-20.0.10.3187-x86.msi .*% sent" "$work/log")" -eq 10 ] \
  || fail "not every tenth was told: $(cat "$work/log")"
grep -q "x86.msi 10% sent" "$work/log" && grep -q "100% sent" "$work/log" || fail "no first tenth or end of the body"
# An offered installer, with a link as given, and the modules of an earlier version.
"$build/bin/quorvel-demo-service" --offer 20.0.11 >/dev/null 2>&1 && fail "a three-part version was taken"
"$build/bin/quorvel-demo-service" --modules 20.0.9 >/dev/null 2>&1 && fail "a three-part module version was taken"
printf 'MZ offered installer' >"$work/new.exe"
rm -f "$work/out"
mkfifo "$work/out"
"$build/bin/quorvel-demo-service" --offer "20.0.11.0=$work/new.exe" --offer-link fake --modules 20.0.9.1 >"$work/out" 2>&1 &
service_pid=$!
exec 4<"$work/out"
read -r ready port <&4 || fail "the offering service ended before it was ready"
cat <&4 >/dev/null &
resolve="--connect-to download.quorvel.example:443:127.0.0.1:$port --connect-to services.quorvel.invalid:443:127.0.0.1:$port"
curl -sS -k $resolve -X POST -d '{}' https://services.quorvel.invalid/api/v1/products/info >"$work/update"
grep -q '"version":{"major":20,"minor":0,"build":11,"revision":0},"downloadLink":"fake"' "$work/update" \
  || fail "offering reply: $(cat "$work/update")"
curl -sS -k $resolve -o "$work/served.exe" https://download.quorvel.example/Quorvel20.exe || fail "the offered file"
cmp -s "$work/new.exe" "$work/served.exe" || fail "the offered file differs"
curl -sS -k $resolve -o /dev/null -w '%{http_code} %{redirect_url}\n' -I \
  https://download.quorvel.example/x64/module/ocr >"$work/head"
grep -q "^302 https://download.quorvel.example/quorvel-20-ocr-module-20.0.9.1-x64.msi" "$work/head" \
  || fail "HEAD of the earlier module: $(cat "$work/head")"

# Help, in each of its spellings, and the options' values.
for help in --help '-?' '/?'; do
  "$build/bin/quorvel-demo-service" "$help" >"$work/help" 2>&1 || fail "$help: exit $?"
  head -n 1 "$work/help" | grep -q '^usage: quorvel-demo-service ' || fail "$help: $(cat "$work/help")"
  for option in "--machine DIR" "--fail MODULE=KIND" "--offer VERSION=FILE" "--offer-link LINK" \
    "--packages DIR" "--modules VERSION"; do
    grep -q -- "^  $option  *[a-z]" "$work/help" || fail "$help: $option is not explained: $(cat "$work/help")"
  done
done
for option in --machine --fail --offer --offer-link --packages --modules; do
  set +e
  "$build/bin/quorvel-demo-service" --fail edit=404 "$option" >"$work/refused" 2>&1
  code=$?
  set -e
  [ "$code" = 2 ] || fail "$option last: exit $code"
  head -n 1 "$work/refused" | grep -qxF -- "quorvel-demo-service: $option needs a value" ||
    fail "$option last: $(cat "$work/refused")"
done
echo "demo service: ok"

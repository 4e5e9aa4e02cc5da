#!/usr/bin/env bash
# Runs inside a private D-Bus session (see test.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
results=$root/build/test-results
rm -rf "$results"; mkdir -p "$results"

# A private home and runtime folder; the keyring lives there, unlocked.
session=$(mktemp -d /tmp/qpos-session-XXXXXX)
mkdir -p "$session/home" "$session/run"; chmod 700 "$session/home" "$session/run"
export HOME=$session/home XDG_RUNTIME_DIR=$session/run
export XDG_DATA_HOME=$session/home/.local/share XDG_CONFIG_HOME=$session/home/.config
eval "$(echo -n qpos-test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL 2>/dev/null || true
export POS_HEADLESS=$root/build/pos-headless POS_TILL=$root/build/quillmere-pos
cleanup() { pkill -P $$ 2>/dev/null; rm -rf "$session"; }
trap cleanup EXIT

passed=0; failed=0; plain_failed=
add() { passed=$((passed + $1)); failed=$((failed + $2)); }

run_ctest() {  # name, build dir
  local out=$results/$1.txt
  (cd "$2" && ctest --output-on-failure -j "$(nproc)" --timeout 300) >"$out" 2>&1
  local rc=$?
  tail -n 40 "$out"
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n1)
  if [ -z "$line" ]; then add 0 1; return; fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  add $((total - nfail)) "$nfail"
  [ $rc = 0 ] || [ "$nfail" != 0 ] || add 0 1
}

# vitest and playwright write JSON reports; count their results.
count_json() {  # file, kind
  node -e '
    const fs = require("fs"); const [file, kind] = process.argv.slice(1);
    let p = 0, f = 1;
    try {
      const r = JSON.parse(fs.readFileSync(file, "utf8"));
      if (kind === "vitest") { p = r.numPassedTests; f = r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1); }
      else { p = r.stats.expected; f = r.stats.unexpected + (r.errors && r.errors.length ? 1 : 0); }
    } catch { }
    console.log(p, f);' "$1" "$2"
}

run_npm() {  # name, kind (vitest|playwright|plain), npm script
  local name=$1 kind=$2 script=$3
  grep -q "\"$script\"" package.json 2>/dev/null || return 0
  local json=$results/$name.json
  echo "== $name"
  QPOS_REPORT=$json npm run -s "$script" >"$results/$name.txt" 2>&1
  local rc=$?
  tail -n 40 "$results/$name.txt"
  if [ "$kind" = plain ]; then
    if [ $rc = 0 ]; then add 1 0; else add 0 1; plain_failed+=" $name"; fi
  else
    read -r p f < <(count_json "$json" "$kind")
    add "$p" "$f"
    [ $rc = 0 ] || [ "$f" != 0 ] || add 0 1
  fi
}

run_plain() {  # name, command…: one result, passed when the command exits 0
  local name=$1; shift
  echo "== $name"
  "$@" >"$results/$name.txt" 2>&1
  local rc=$?
  tail -n 40 "$results/$name.txt"
  if [ $rc = 0 ]; then add 1 0; else add 0 1; plain_failed+=" $name"; fi
}

echo "== native tests"
run_ctest native build
echo "== native tests under sanitizers"
ASAN_OPTIONS=detect_leaks=0 run_ctest native-asan build-asan

if [ -f package.json ]; then
  run_plain import-cycles node scripts/import-cycles.mjs .
  run_plain make-run-setup bash scripts/test-run-setup.sh
  run_npm typecheck plain typecheck
  run_npm lint plain lint
  run_npm unit vitest test:unit
  run_npm integration vitest test:integration
  run_npm browser playwright test:e2e
fi

# The run's output is read from its end: name every failed test there.
if [ "$failed" != 0 ]; then
  echo "== failed"
  for f in "$results"/native.txt "$results"/native-asan.txt; do
    [ -f "$f" ] && sed -n '/The following tests FAILED:/,/^Errors while running/p' "$f" |
      grep -E '^\s+[0-9]+ - ' | sed "s|^|$(basename "$f" .txt): |"
  done
  node -e '
    const fs = require("fs");
    for (const file of process.argv.slice(1)) {
      let r; try { r = JSON.parse(fs.readFileSync(file, "utf8")); } catch { continue; }
      const name = require("path").basename(file, ".json");
      for (const t of r.testResults || [])
        for (const a of t.assertionResults || [])
          if (a.status === "failed") console.log(`${name}: ${t.name.replace(process.cwd() + "/", "")} › ${a.fullName}`);
      const walk = (s) => {
        for (const spec of s.specs || [])
          if (!spec.ok) console.log(`${name}: ${spec.file}:${spec.line} › ${spec.title}`);
        (s.suites || []).forEach(walk);
      };
      (r.suites || []).forEach(walk);
      for (const e of r.errors || []) console.log(`${name}: ${String(e.message || e).split("\n")[0]}`);
    }' "$results"/unit.json "$results"/integration.json "$results"/browser.json
  for n in $plain_failed; do echo "$n"; done
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

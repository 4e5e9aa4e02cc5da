#!/usr/bin/env bash
# Runs inside a private D-Bus session (see test.sh): builds the two native
# builds and runs every suite, the independent ones side by side so that a
# small machine stays busy. The front end's checks need no native build and run
# beside it; the sanitizer build runs, at a lower priority, beside the suites
# that need only the release build. Each suite writes its own output, and its
# figures are added up at the end in a fixed order.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
mkdir -p build
results=$root/build/test-results
rm -rf "$results"; mkdir -p "$results"

# npm's cache stays the user's: a check that installs the packages afresh takes them from it.
export QPOS_NPM_CACHE=${npm_config_cache:-$(npm config get cache 2>/dev/null || echo "$HOME/.npm")}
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

# Each suite leaves "passed failed [name of a failed plain check]" in its .count file.
count() { echo "$2 $3 ${4:-}" >"$results/$1.count"; }

build() {  # dir, extra cmake args...: a failed build counts as one failed check named after it
  local dir=$1; shift
  if cmake -S . -B "$dir" -G Ninja -DQPOS_TEST_BUILD=ON "$@" >"$dir.configure.log" 2>&1 &&
    ninja -C "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    return 0
  fi
  tail -n 60 "$dir.configure.log" "$dir.build.log" >"$results/$dir-build.txt" 2>/dev/null
  count "$dir-build" 0 1 "$dir-build"
  return 1
}

run_ctest() {  # name, build dir
  local out=$results/$1.txt
  (cd "$2" && ctest --output-on-failure -j "$jobs" --timeout 300) >"$out" 2>&1
  local rc=$?
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n1)
  if [ -z "$line" ]; then count "$1" 0 1; return; fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  [ $rc = 0 ] || [ "$nfail" != 0 ] || nfail=$((nfail + 1))
  count "$1" $((total - nfail)) "$nfail"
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
  QPOS_REPORT=$json npm run -s "$script" >"$results/$name.txt" 2>&1
  local rc=$?
  if [ "$kind" = plain ]; then
    if [ $rc = 0 ]; then count "$name" 1 0; else count "$name" 0 1 "$name"; fi
  else
    read -r p f < <(count_json "$json" "$kind")
    [ $rc = 0 ] || [ "$f" != 0 ] || f=$((f + 1))
    count "$name" "$p" "$f"
  fi
}

run_plain() {  # name, command…: one result, passed when the command exits 0
  local name=$1; shift
  "$@" >"$results/$name.txt" 2>&1
  if [ $? = 0 ]; then count "$name" 1 0; else count "$name" 0 1 "$name"; fi
}

# The order the suites are reported in, whatever order they finish in.
suites=(build-build build-asan-build native native-asan)
[ -f package.json ] && suites+=(import-cycles typecheck lint unit bench-bundles make-run-setup integration browser)

# The front end's own checks, beside the release build.
front=
if [ -f package.json ]; then
  (
    run_plain import-cycles node scripts/import-cycles.mjs .
    run_npm typecheck plain typecheck
    run_npm lint plain lint
    run_npm unit vitest test:unit
    run_plain bench-bundles bash scripts/test-bench-bundles.sh
    # It needs no native build: it only configures one, and installs the packages afresh.
    run_plain make-run-setup bash scripts/test-run-setup.sh
  ) &
  front=$!
fi

echo "== building (build, then build-asan beside the tests that need only build)"
sanitizer=
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPOS_WITH_SHELL=ON; then
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DQPOS_SANITIZE=ON -DQPOS_WITH_SHELL=OFF
  ) &
  sanitizer=$!
  echo "== native tests"
  run_ctest native build
  if [ -f package.json ]; then
    echo "== integration tests"
    run_npm integration vitest test:integration
    echo "== browser tests"
    run_npm browser playwright test:e2e
  fi
  if wait "$sanitizer" && [ ! -f "$results/build-asan-build.count" ]; then
    echo "== native tests under sanitizers"
    ASAN_OPTIONS=detect_leaks=0 run_ctest native-asan build-asan
  fi
fi
[ -z "$front" ] || wait "$front"

passed=0; failed=0; plain_failed=
for name in "${suites[@]}"; do
  [ -f "$results/$name.count" ] || continue
  read -r p f n <"$results/$name.count"
  echo "== $name: $p passed, $f failed"
  [ "$f" = 0 ] || tail -n 40 "$results/$name.txt" 2>/dev/null
  passed=$((passed + p)); failed=$((failed + f))
  [ -z "$n" ] || plain_failed+=" $n"
done
# Nothing counted at all is a failure too, not a green run.
[ $((passed + failed)) != 0 ] || failed=1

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

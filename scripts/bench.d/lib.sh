# Sourced by benches, never run as one (scripts/bench.sh passes it over): the steps they share.
# Leaves the shell at the repository's root, in $root.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root" || exit 1

# A private folder in $out, removed when the bench ends.
bench_tmp() {
  out=$(mktemp -d "${1:-/tmp/qpos-bench-XXXXXX}")
  trap 'rm -rf "$out"' EXIT
}

# A page harness bundled for Chromium into $out/harness.js. Its bench script is then run by
# `bench_chromium script.mjs [args…]` and gets, after the Chromium page helper and the harness,
# Playwright's path and its own arguments (see chromium.mjs).
bench_harness() {
  [ -d node_modules ] || npm ci --silent
  bench_tmp
  bench_bundle "$1" "$out/harness.js"
}
# The page's style sheets are left out; its images come in as data addresses, as the page shows them.
bench_bundle() {
  npx rolldown "$1" --platform browser --format iife --module-types .css:empty,.png:dataurl,.svg:dataurl \
    --file "$2" >/dev/null
}
# The harnesses the benches bundle, one path a line (scripts/test-bench-bundles.sh checks each).
bench_harnesses() {
  sed -n 's/^[[:space:]]*bench_harness[[:space:]]\+\([^[:space:]]\+\).*/\1/p' "$root"/scripts/bench.d/*.sh
}
bench_chromium() {
  local script=$1
  shift
  node "$script" "$root/scripts/bench.d/chromium.mjs" "$out/harness.js" "$root/node_modules/playwright-core/index.mjs" "$@"
}

# The real till under a private X server, for a run of e2e/smoke with --bench: sets $exe and $out.
real_till_bench() {
  exe=$root/build/quillmere-pos
  [ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }
  bench_tmp "/tmp/qpos-$1-bench-XXXXXX"
}

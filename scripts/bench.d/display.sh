#!/usr/bin/env bash
# The real till on two screens: a cart change on the sale screen to the
# customer window's repaint (median and p95), beside a bare push from the main
# window to the repaint, on a private compositor with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$PWD/build/quillmere-pos
[ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }
out=$(mktemp -d /tmp/qpos-display-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT
bash scripts/with-keyring.sh node e2e/smoke/display-run.mjs "$exe" "$out" --bench 60 2>/dev/null | grep -v '^ok - '

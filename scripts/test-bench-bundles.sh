#!/usr/bin/env bash
# Every page harness a bench of `make bench` bundles still bundles, the way the
# bench bundles it; nothing is run, so a bench cannot fail only on the day it runs.
set -uo pipefail
. "$(dirname "$0")/bench.d/lib.sh"
work=$(mktemp -d /tmp/qpos-bench-bundles-XXXXXX)
trap 'rm -rf "$work"' EXIT
fails=0 n=0
while read -r harness; do
  n=$((n + 1))
  if bench_bundle "$harness" "$work/$n.js" >"$work/$n.log" 2>&1 && [ -s "$work/$n.js" ]; then
    echo "ok - $harness bundles"
  else
    echo "not ok - $harness does not bundle"; tail -n 20 "$work/$n.log"; fails=$((fails + 1))
  fi
done < <(bench_harnesses)
[ $n -gt 0 ] || { echo "not ok - no bench harness found"; exit 1; }
[ $fails = 0 ]

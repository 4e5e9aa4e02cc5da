#!/usr/bin/env bash
# Prints the performance figures; each area adds its benchmark here.
set -uo pipefail
cd "$(dirname "$0")/.."
for b in scripts/bench.d/*.sh; do
  [ -f "$b" ] || continue
  # Sourced by the benches, not one itself.
  [ "$(basename "$b")" = lib.sh ] && continue
  echo "== $(basename "$b" .sh)"
  bash "$b"
done

#!/usr/bin/env bash
# The real window shell: app_info round trip through WebKitGTK, cold start to
# window_ready (a new data folder, and the till's own again) and memory, on a
# private X server with a private keyring. --starts-only: the start figures alone.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# QPOS_BENCH_TILL: another build's till, to compare two builds on one machine.
exe=${QPOS_BENCH_TILL:-$root/build/quillmere-pos}
[ -x "$exe" ] || { echo "$exe is missing: run make build"; exit 1; }

exec bash scripts/with-keyring.sh node e2e/smoke/bench.mjs "$exe" "$@"

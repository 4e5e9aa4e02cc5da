#!/usr/bin/env bash
# The real window shell: app_info round trip through WebKitGTK, cold start to
# window_ready (a new data folder, and the till's own again) and memory, on a
# private X server with a private keyring. --starts-only: the start figures alone.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
exe=$root/build/quillmere-pos
[ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }

exec bash scripts/with-keyring.sh node e2e/smoke/bench.mjs "$exe" "$@"

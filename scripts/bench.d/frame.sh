#!/usr/bin/env bash
# The real till's cold start to its first screen (median of 10) and its memory
# after start, on a private X server with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$PWD/build/quillmere-pos
[ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }
exec bash scripts/with-keyring.sh node e2e/smoke/frame-bench.mjs "$exe"

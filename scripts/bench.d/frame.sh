#!/usr/bin/env bash
# The real till's cold start to its first screen (median of 10) and its memory
# after start, on a private X server with a private keyring: with the till's
# software frames, then with WebKit's own GL compositing (llvmpipe where there
# is no GPU) beside it. Other real-till benches take QPOS_TEST_RENDERING=gl too.
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$PWD/build/quillmere-pos
[ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }
echo "# the till's software frames (load $(cut -d' ' -f1 /proc/loadavg))"
bash scripts/with-keyring.sh node e2e/smoke/frame-bench.mjs "$exe" 2>/dev/null || rc=$?
echo "# beside it, GL compositing with its layers painted on the CPU (load $(cut -d' ' -f1 /proc/loadavg))"
QPOS_TEST_RENDERING=gl WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 WEBKIT_SKIA_CPU_PAINTING_THREADS=1 \
  bash scripts/with-keyring.sh node e2e/smoke/frame-bench.mjs "$exe" 2>/dev/null || rc=$?
exit "${rc:-0}"

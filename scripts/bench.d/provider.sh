#!/usr/bin/env bash
# The background loops through the real headless host: a socket notice to its row, and a week's outbox draining during sales.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
exec npx vitest run --config vitest.int.config.ts --reporter dot web/sync/providerBench.int.test.ts

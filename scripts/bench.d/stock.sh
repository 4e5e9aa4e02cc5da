#!/usr/bin/env bash
# The stock list at 100,000 products through the real bridge and headless host.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
exec bash scripts/with-keyring.sh npx vitest run --config vitest.int.config.ts --reporter dot web/inventory/bench/stockList.int.test.ts

#!/usr/bin/env bash
# First download of a large store and the pull apply rate, through the real headless host;
# then the same on a host that folds its log inside the commits.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
npx vitest run --config vitest.int.config.ts --reporter dot web/sync/syncBench.int.test.ts
# The same run on a host whose commits fold the log themselves, as the engine does by default.
echo "sync, plain: the engine's own checkpoints inside the commits"
QPOS_TEST_DB_FOLDS_IN_COMMITS=1 npx vitest run --config vitest.int.config.ts --reporter dot web/sync/syncBench.int.test.ts

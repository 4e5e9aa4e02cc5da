#!/usr/bin/env bash
# Crash safety over 1,000 sales with random kills, and memory/descriptor growth of the real headless host.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
export QPOS_KILLS=${QPOS_KILLS:-200} QPOS_KILL_SALES=${QPOS_KILL_SALES:-1000}
exec bash scripts/with-keyring.sh npx vitest run --config vitest.int.config.ts --reporter dot \
  web/reliability/kills.int.test.ts web/reliability/bench/growth.int.test.ts

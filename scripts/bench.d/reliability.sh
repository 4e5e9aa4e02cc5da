#!/usr/bin/env bash
# Crash safety over 1,000 sales with random kills, the same with the power cut under the host's disk,
# memory/descriptor growth of the real headless host, and 10,000 events pushed and pulled through
# injected faults.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
export QPOS_KILLS=${QPOS_KILLS:-200} QPOS_KILL_SALES=${QPOS_KILL_SALES:-1000}
export QPOS_POWER_CUTS=${QPOS_POWER_CUTS:-100} QPOS_POWER_SALES=${QPOS_POWER_SALES:-1000}
export QPOS_SYNC_EVENTS=${QPOS_SYNC_EVENTS:-10000} QPOS_SYNC_KILLS=${QPOS_SYNC_KILLS:-10}
export QPOS_SYNC_RESTORES=${QPOS_SYNC_RESTORES:-4} QPOS_SYNC_EXPIRIES=${QPOS_SYNC_EXPIRIES:-10}
# The power cut run needs root for its loop devices; it says so and skips without.
exec bash scripts/with-keyring.sh npx vitest run --config vitest.int.config.ts --reporter dot \
  web/reliability/kills.int.test.ts web/reliability/powerCuts.int.test.ts \
  web/reliability/bench/growth.int.test.ts web/reliability/syncFaults.int.test.ts

#!/usr/bin/env bash
# Sales in a row on the full sale screen in Chromium behind the real headless host, each receipt to a
# network printer: the page's JavaScript heap after a forced garbage collection and its element count
# after each block, beside the host's memory, its database's size and its page cache's cap.
# QPOS_HEAP_BLOCKS (default 50,150,300), QPOS_HEAP_PRINT (text, bitmap, none), QPOS_HEAP_SNAPSHOTS=<folder>.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja -DQPOS_TEST_BUILD=ON >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
[ -f dist/index.html ] || npx vite build >/dev/null 2>&1
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
bash scripts/with-keyring.sh env POS_HEADLESS="${POS_HEADLESS:-$root/build/pos-headless}" \
  npx playwright test --config e2e/browser/bench.config.ts 2>/dev/null | grep -E '^(the host|heap|scans)|failed'

#!/usr/bin/env bash
# The real till selling 1,000 sales in a row on a private X server with a private keyring: scan to
# the cart line painted, Finish to the sale committed by the host (its own note) and to the cart
# emptied on the commit's reply (beside a bare round trip), Finish to the receipt's last byte at a
# network printer in text and bitmap mode, and the memory of the till's processes after the first
# 100 sales, at each hundred and after all of them (the web process's own memory and the page's
# script heap beside it), at rest past the engine's next look at its memory, and the floor: a bare
# page in the same window making the same calls. QPOS_TEST_WEB_MEMORY=engine gives the web process
# the engine's own memory settings instead of the till's.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
real_till_bench sale
bash scripts/with-keyring.sh node e2e/smoke/sale-road.mjs "$exe" "$out" --bench "${QPOS_SALES:-1000}" 2>/dev/null | grep -v '^ok - '

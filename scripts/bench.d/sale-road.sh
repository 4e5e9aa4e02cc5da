#!/usr/bin/env bash
# The real till selling 1,000 sales in a row on a private X server with a private keyring: scan to
# the cart line painted, Finish to the sale committed by the host (its own note) and to the cart
# emptied on the commit's reply (beside a bare round trip), Finish to the receipt's last byte at a
# network printer in text and bitmap mode, and the memory of the till's processes after the first
# 100 sales, at each hundred (split into anonymous, shared-memory and file-backed parts) and after
# all of them (the web process's own memory and the page's script heap beside it), at rest past the
# engine's next look at its memory, and the floor: a bare page in the same window making the same
# calls. QPOS_SALES sets the number of sales; QPOS_TEST_WEB_MEMORY=engine gives the web process the
# engine's own memory settings instead of the till's.
# Where it may, it runs in a network namespace of its own whose only way out is a route back to
# itself: the till sees a network (as a shop's does) and reaches nothing but its loopback store and
# printer, whatever else the machine's network carries.
set -uo pipefail
if [ "${QPOS_NETNS:-}" != inside ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env QPOS_NETNS=inside bash -c 'ip link set lo up && ip route add default dev lo && exec bash "$0"' "$0"
fi
. "$(dirname "$0")/lib.sh"
real_till_bench sale
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
bash scripts/with-keyring.sh node e2e/smoke/sale-road.mjs "$exe" "$out" --bench "${QPOS_SALES:-1000}" 2>/dev/null | grep -v '^ok - '

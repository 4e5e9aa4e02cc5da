#!/usr/bin/env bash
# The real till on two screens: a cart change on the sale screen to the
# customer window's repaint (median and p95), beside a bare push from the main
# window to the repaint, on a private compositor with a private keyring.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
real_till_bench display
bash scripts/with-keyring.sh node e2e/smoke/display-run.mjs "$exe" "$out" --bench 60 2>/dev/null | grep -v '^ok - '

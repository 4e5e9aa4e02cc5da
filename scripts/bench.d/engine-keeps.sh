#!/usr/bin/env bash
# What the real till's web engine keeps of the page's everyday actions on a bare page: its web
# process's anonymous memory past the engine's look at its memory, round after round of an edit
# the engine types, the same value written by the page, a modal dialog opened and closed, and a
# focus moved. QPOS_ENGINE_ACTIONS sets the actions a round (default 5,000).
set -uo pipefail
. "$(dirname "$0")/lib.sh"
real_till_bench engine
bash scripts/with-keyring.sh node e2e/smoke/engine-keeps.mjs "$exe" "${QPOS_ENGINE_ACTIONS:-5000}" 2>/dev/null | grep -v '^ok - '

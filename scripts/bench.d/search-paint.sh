#!/usr/bin/env bash
# The sale screen's search in the real till at 100,000 products, on a private X server with a
# private keyring: a key press at a person's speed to the result list painted, for the first three
# characters, a word, two words and the first key after a catalogue change, each split into its steps
# (the search on its way and on the host, the reply to the list's commit, the list's layout, the rest
# of the frame, the engine's pauses to collect), beside the plain ranked query through the same
# bridge. QPOS_SEARCH_PRODUCTS and QPOS_SEARCH_ROUNDS change the size.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
real_till_bench search-paint
bash scripts/with-keyring.sh node e2e/smoke/search-paint.mjs "$exe" "$out" "${QPOS_SEARCH_PRODUCTS:-100000}" "${QPOS_SEARCH_ROUNDS:-6}" 2>/dev/null

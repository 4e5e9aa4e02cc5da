#!/usr/bin/env bash
# The real till's host memory over a soak of page messages: about 300 MiB of
# streamed lines and 10,000 display pushes, before, after and after a rest.
# POS_TILL picks another till build.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
real_till_bench soak
exe=${POS_TILL:-$exe}
bash scripts/with-keyring.sh node e2e/smoke/leak-soak.mjs "$exe" 100 10000 2>/dev/null | grep -v '^ok - '

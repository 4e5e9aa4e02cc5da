#!/usr/bin/env bash
# http_request overhead and memory: the real headless host against a local server.
set -euo pipefail
cd "$(dirname "$0")/../.."
host=${POS_HEADLESS:-build/pos-headless}
if [ ! -x "$host" ]; then
  echo "http: $host is missing; build first"
  exit 1
fi
# A keyring of its own, for the figure with the device credentials.
bash scripts/with-keyring.sh node native/tests/http/http_bench.mjs "$host"
# The host's memory for answers near the size limit, beside the answer's own size.
exec bash scripts/with-keyring.sh node native/tests/http/http_memory_bench.mjs "$host"

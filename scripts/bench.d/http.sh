#!/usr/bin/env bash
# http_request overhead: the real headless host against a local server.
set -euo pipefail
cd "$(dirname "$0")/../.."
host=${POS_HEADLESS:-build/pos-headless}
if [ ! -x "$host" ]; then
  echo "http: $host is missing; build first"
  exit 1
fi
# A keyring of its own, for the figure with the device credentials.
exec bash scripts/with-keyring.sh node native/tests/http/http_bench.mjs "$host"

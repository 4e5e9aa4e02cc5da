#!/usr/bin/env bash
# db_query key lookups and sale-shaped db_transaction calls through the real
# headless host, on a real encrypted database with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "db: $host is missing; build first"; exit 1; }

exec bash scripts/with-keyring.sh node native/tests/db/db_bench.mjs "$host"

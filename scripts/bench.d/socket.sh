#!/usr/bin/env bash
# Sync socket: sync_socket_run to connected, and a server change to the page's
# message, through the real headless host with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "socket: $host is missing; build first"; exit 1; }

exec bash scripts/with-keyring.sh node native/tests/socket/socket_bench.mjs "$host"

#!/usr/bin/env bash
# Sync socket: the frame parse at the size limit; sync_socket_run to connected, and a
# server change to the page's message, through the real headless host with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "socket: $host is missing; build first"; exit 1; }

# One frame at the 16 MiB limit, of sibling objects and of deep nesting: read or
# refused as the run reads it, beside the same frame parsed with no limit.
tests=${QPOS_TESTS:-$root/build/qpos-tests}
if [ -x "$tests" ]; then
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='DISABLED_SocketFrameBench.*' | grep '^socket frame'
else
  echo "socket: $tests is missing; build first"
fi

exec bash scripts/with-keyring.sh node native/tests/socket/socket_bench.mjs "$host"

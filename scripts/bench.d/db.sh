#!/usr/bin/env bash
# db_query key lookups and sale-shaped db_transaction calls through the real
# headless host, on a real encrypted database with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "db: $host is missing; build first"; exit 1; }

session=$(mktemp -d /tmp/qpos-db-bench-XXXXXX)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/run"; chmod 700 "$session/home" "$session/run"
HOME=$session/home XDG_RUNTIME_DIR=$session/run XDG_DATA_HOME=$session/home/.local/share \
  dbus-run-session -- bash -c '
    eval "$(echo -n qpos-bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    exec node "$1/native/tests/db/db_bench.mjs" "$2"' _ "$root" "$host" 2> >(grep -v "fd limit" >&2)

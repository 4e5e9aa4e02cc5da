#!/usr/bin/env bash
# Sync socket: sync_socket_run to connected, and a server change to the page's
# message, through the real headless host with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "socket: $host is missing; build first"; exit 1; }

session=$(mktemp -d /tmp/qpos-socket-bench-XXXXXX)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/run"; chmod 700 "$session/home" "$session/run"
HOME=$session/home XDG_RUNTIME_DIR=$session/run XDG_DATA_HOME=$session/home/.local/share \
  dbus-run-session -- bash -c '
    eval "$(echo -n qpos-bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    exec node "$1/native/tests/socket/socket_bench.mjs" "$2"' _ "$root" "$host" 2> >(grep -v "fd limit" >&2)

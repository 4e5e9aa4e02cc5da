#!/usr/bin/env bash
# Diagnostics export with a 100 MB database and a 20 MB update install, through
# the real headless host with a private keyring and a local update server.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "update: $host is missing; build first"; exit 1; }

session=$(mktemp -d /tmp/qpos-update-bench-XXXXXX)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/run" "$session/work"; chmod 700 "$session/home" "$session/run"
HOME=$session/home XDG_RUNTIME_DIR=$session/run XDG_DATA_HOME=$session/home/.local/share \
  dbus-run-session -- bash -c '
    eval "$(echo -n qpos-bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    exec node "$1/native/tests/update/update_bench.mjs" "$2" "$3"' _ "$root" "$host" "$session/work" 2> >(grep -v "fd limit" >&2)

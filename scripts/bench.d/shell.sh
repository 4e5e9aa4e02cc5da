#!/usr/bin/env bash
# The real window shell: app_info round trip through WebKitGTK, cold start to
# window_ready and memory, on a private X server with a private keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
exe=$root/build/quillmere-pos
[ -x "$exe" ] || { echo "build/quillmere-pos is missing: run make build"; exit 1; }

session=$(mktemp -d /tmp/qpos-bench-XXXXXX)
trap 'rm -rf "$session"' EXIT
mkdir -p "$session/home" "$session/run"; chmod 700 "$session/home" "$session/run"
HOME=$session/home XDG_RUNTIME_DIR=$session/run XDG_CONFIG_HOME=$session/home/.config \
  dbus-run-session -- bash -c '
    eval "$(echo -n qpos-bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    exec node "$1/e2e/smoke/bench.mjs" "$2"' _ "$root" "$exe"

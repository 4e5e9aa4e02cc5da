#!/usr/bin/env bash
# Cart pricing and sale completion through the real bridge and headless host.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
[ -x build/pos-headless ] || { cmake -S . -B build -G Ninja >/dev/null && ninja -C build pos-headless >/dev/null; }
[ -d node_modules ] || npm ci --silent
export POS_HEADLESS=${POS_HEADLESS:-$root/build/pos-headless} QPOS_BENCH=1
run() { npx vitest run --config vitest.int.config.ts --reporter dot web/selling/bench/selling.int.test.ts; }
# The host keeps its database key in the Secret Service: without a session bus, run one with an unlocked keyring.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then run; exit; fi
export -f run
exec dbus-run-session -- bash -c '
  home=$(mktemp -d); mkdir -p "$home/run"; chmod 700 "$home" "$home/run"
  export HOME=$home XDG_RUNTIME_DIR=$home/run
  eval "$(echo -n qpos-bench | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  run; rc=$?; rm -rf "$home"; exit $rc' 2> >(grep -v "fd limit" >&2)

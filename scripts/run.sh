#!/usr/bin/env bash
# make run: a development till that can be used at once. It builds the till with
# the developer settings (its default store is the local demo store), serves the
# demo store on loopback while the till runs, and, where no Secret Service
# answers on the session bus, runs the till in a private D-Bus session with a
# development keyring kept under build/dev, so the database and the pairing
# survive restarts. A shipped build has none of this.
#   scripts/run.sh           builds, serves the demo store and starts the till
#   scripts/run.sh --check   the same set-up without the build and the window:
#                            installs what is missing, configures, serves the demo
#                            store until it answers, stops it (QPOS_DEMO_PORT picks
#                            its port here only)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dev=$root/build/dev
# The till's default store is compiled in at this port; only a check may move it.
port=4610
check=0
if [ "${1:-}" = --check ]; then check=1; port=${QPOS_DEMO_PORT:-$port}; fi

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
port_taken_message() {
  echo "make run: port $port on 127.0.0.1 is taken by another program, so the demo store cannot listen there." >&2
  echo "The till would pair with whatever answers on it: stop that program (e.g. an earlier make run) and try again." >&2
}

if [ "${1:-}" = --private-session ]; then
  # Inside dbus-run-session: the keyring and the till's data live under build/dev.
  export XDG_DATA_HOME=$dev/data XDG_RUNTIME_DIR=$dev/run
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$dev/data" "$XDG_RUNTIME_DIR"
  rm -rf "${XDG_RUNTIME_DIR:?}"/keyring*
  # A development keyring only: its password guards demo data on this machine.
  printf quillmere-dev | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done
  rc=0
  "$root/build/run/quillmere-pos" || rc=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit $rc
fi

# Before the long build: a port somebody else holds will not be free after it.
if port_taken; then port_taken_message; exit 1; fi

# What make run installs first, so that a fresh clone sets up alike however it is started.
bash scripts/install-deps.sh

mkdir -p build/run "$dev"
if [ $check = 1 ]; then
  echo "== configuring the development till (build/run)"
else
  echo "== building the development till (build/run)"
fi
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPOS_TEST_BUILD=ON \
  -DQPOS_DEVELOPMENT_BUILD=ON -DQPOS_WITH_SHELL=ON >build/run.configure.log 2>&1 ||
  { tail -n 40 build/run.configure.log; exit 1; }
[ $check = 1 ] || ninja -C build/run quillmere-pos
npx --no-install rolldown fixtures/store-server/demo-run.ts --platform node -f esm \
  -o "$dev/demo-store.mjs" >/dev/null

# The demo store writes its ready file only once it listens itself: something
# that merely answers on the port is not the demo store.
ready=$dev/demo-store.ready
rm -f "$ready"
node "$dev/demo-store.mjs" "$port" "$dev/demo-store.json" "$ready" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  [ -e "$ready" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    if port_taken; then port_taken_message; else echo "make run: the demo store did not start" >&2; fi
    exit 1
  fi
  sleep 0.1
done
[ -e "$ready" ] || { echo "make run: the demo store did not start listening on 127.0.0.1:$port" >&2; exit 1; }
if [ $check = 1 ]; then
  echo "== set-up done: the demo store listens on 127.0.0.1:$port"
  exit 0
fi

secret_service_answers() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  timeout 5 dbus-send --session --print-reply --reply-timeout=3000 --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

if secret_service_answers; then
  echo "== starting the till with this session's keyring"
  "$root/build/run/quillmere-pos"
else
  echo "== no Secret Service on the session bus: a private one with the development keyring in build/dev"
  dbus-run-session -- bash "$0" --private-session 2> >(grep -v "fd limit" >&2)
fi

#!/usr/bin/env bash
# The whole test run: installs what is missing, builds, starts the services the
# tests need (a D-Bus session with an unlocked keyring, a virtual display), runs
# every suite and ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc)
build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DQPOS_TEST_BUILD=ON "$@" >"$dir.configure.log" 2>&1 &&
    ninja -C "$dir" -j "$jobs" >"$dir.build.log" 2>&1
}
mkdir -p build
if ! build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPOS_WITH_SHELL=ON; then
  tail -n 60 build.configure.log build.build.log 2>/dev/null
  echo "0 passed, 1 failed"; exit 1
fi
if ! build build-asan -DCMAKE_BUILD_TYPE=Debug -DQPOS_SANITIZE=ON -DQPOS_WITH_SHELL=OFF; then
  tail -n 60 build-asan.configure.log build-asan.build.log 2>/dev/null
  echo "0 passed, 1 failed"; exit 1
fi

exec dbus-run-session -- bash scripts/test-session.sh

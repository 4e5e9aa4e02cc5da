#!/usr/bin/env bash
# The whole test run: installs what is missing, then hands over to
# test-session.sh inside a private D-Bus session (an unlocked keyring, a virtual
# display), which builds, runs every suite and ends with one line
# "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }

exec dbus-run-session -- bash scripts/test-session.sh

#!/usr/bin/env bash
# Runs a command with a private home under a D-Bus session of its own whose
# keyring is unlocked: the host keeps its database key there. Nothing of the
# user's own session or keyring is touched, and the home is removed afterwards.
set -uo pipefail
if [ "${1:-}" != --inside ]; then
  exec dbus-run-session -- bash "$0" --inside "$@" 2> >(grep -v "fd limit" >&2)
fi
shift
s=$(mktemp -d /tmp/qpos-keyring-XXXXXX)
mkdir -p "$s/home" "$s/run"; chmod 700 "$s/home" "$s/run"
export HOME=$s/home XDG_RUNTIME_DIR=$s/run XDG_DATA_HOME=$s/home/.local/share XDG_CONFIG_HOME=$s/home/.config
eval "$(echo -n qpos-keyring | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
"$@"
rc=$?
rm -rf "$s"
exit $rc

#!/usr/bin/env bash
# make run's set-up on a copy of the work tree without build/ and without
# node_modules (as a fresh clone has it), and its refusal to start when the demo
# store's port is taken. The till itself is not built: run.sh --check stops
# before the window. The npm packages come from npm's cache where it has them.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d /tmp/qpos-run-setup-XXXXXX)
holder=
cleanup() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
ok() { echo "ok - $1"; }
not_ok() { echo "not ok - $1"; fails=$((fails + 1)); }

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

# The tracked and new files, as a clone would have them.
git ls-files -z --cached --others --exclude-standard | (cd "$root" && xargs -0 cp --parents -t "$work" 2>/dev/null)
[ ! -e "$work/build" ] && [ ! -e "$work/node_modules" ] || { not_ok "the copy has no build folder and no packages"; exit 1; }
export npm_config_cache=${QPOS_NPM_CACHE:-$(npm config get cache)} npm_config_prefer_offline=true

port=$(free_port)
if QPOS_DEMO_PORT=$port bash "$work/scripts/run.sh" --check >"$work/check.log" 2>&1 &&
  grep -q "the demo store listens on 127.0.0.1:$port" "$work/check.log" && [ -f "$work/build/run.configure.log" ] &&
  cmp -s "$work/package-lock.json" "$work/node_modules/.lock-stamp"; then
  ok "run.sh sets up on a tree without build/ and node_modules/"
else
  not_ok "run.sh sets up on a tree without build/ and node_modules/"; tail -n 30 "$work/check.log"
fi
# The demo store's banner counts the products as the README does, the weighed ones too.
readme_count=$(grep -o '([0-9]* products' README.md | grep -o '[0-9]*' | head -n1)
if [ -n "$readme_count" ] && grep -q ": $readme_count products" "$work/check.log"; then
  ok "the demo store's banner counts $readme_count products, as the README"
else
  not_ok "the demo store's banner counts ${readme_count:-?} products, as the README"; grep products "$work/check.log"
fi
# The development till asks its own demo store for updates, never a host outside this machine.
settings=$work/build/run/native/generated/config/build_settings.hpp
origin=$(sed -n 's/^#define QPOS_SERVER_ORIGIN "\(.*\)"$/\1/p' "$settings" 2>/dev/null)
endpoint=$(sed -n 's/^#define QPOS_UPDATE_ENDPOINT "\(.*\)"$/\1/p' "$settings" 2>/dev/null)
if [ -n "$origin" ] && [ "$endpoint" = "$origin/pos/latest.json" ]; then
  ok "the development till asks the demo store for updates"
else
  not_ok "the development till asks the demo store for updates: ${endpoint:-none} (its store: ${origin:-none})"
fi
# It builds nothing, so it says nothing of building.
if grep -qi "building" "$work/check.log"; then
  not_ok "run.sh --check does not say it builds"; grep -i "building" "$work/check.log"
else
  ok "run.sh --check does not say it builds"
fi

# Another program on the port: run.sh stops with a message naming it.
port=$(free_port)
node -e 'require("net").createServer((c)=>c.end()).listen(Number(process.argv[1]),"127.0.0.1")' "$port" &
holder=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
if QPOS_DEMO_PORT=$port bash "$work/scripts/run.sh" --check >"$work/held.log" 2>&1; then
  not_ok "run.sh stops when the port is taken"; tail -n 30 "$work/held.log"
elif grep -q "port $port on 127.0.0.1 is taken by another program" "$work/held.log"; then
  ok "run.sh stops when the port is taken"
else
  not_ok "run.sh stops when the port is taken: no message naming the port"; tail -n 30 "$work/held.log"
fi

[ $fails = 0 ]

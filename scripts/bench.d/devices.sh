#!/usr/bin/env bash
# Device paths through the real headless host: print_raw of a 30 KB receipt to
# a TCP listener and to a raw queue of a private cupsd, and print_status
# against the listener; medians of repeated calls.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${POS_HEADLESS:-$root/build/pos-headless}
[ -x "$host" ] || { echo "devices: $host is missing; build first"; exit 1; }

work=$(mktemp -d /tmp/qpos-devices-bench-XXXXXX)
chmod 755 "$work"
cupsd_pid=
cleanup() { [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A private scheduler with one raw queue whose backend keeps each job in a file.
mkdir -p "$work"/{conf,bin/backend,spool,cache,state,log,out,data}
ln -s /usr/lib/cups/daemon "$work/bin/daemon"
ln -s /usr/lib/cups/filter "$work/bin/filter"
cat >"$work/bin/backend/qposcap" <<'SH'
#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct qposcap "Unknown" "capture"'; exit 0; fi
out=${DEVICE_URI#qposcap:}
if [ -n "$6" ]; then cat "$6" > "$out"; else cat > "$out"; fi
SH
chmod 700 "$work/bin/backend/qposcap"
cat >"$work/conf/cups-files.conf" <<CONF
ServerRoot $work/conf
ServerBin $work/bin
DataDir /usr/share/cups
RequestRoot $work/spool
CacheDir $work/cache
StateDir $work/state
TempDir $work/spool
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
FileDevice No
SystemGroup root
CONF
cat >"$work/conf/cupsd.conf" <<CONF
Listen $work/cups.sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
printf '<Printer receipt>\nDeviceURI qposcap:%s\nState Idle\nAccepting Yes\n</Printer>\n' "$work/out/receipt" >"$work/conf/printers.conf"
/usr/sbin/cupsd -f -c "$work/conf/cupsd.conf" -s "$work/conf/cups-files.conf" &
cupsd_pid=$!
for _ in $(seq 200); do [ -S "$work/cups.sock" ] && break; sleep 0.05; done

CUPS_SERVER=$work/cups.sock XDG_DATA_HOME=$work/data node native/tests/print/devices_bench.mjs "$host"

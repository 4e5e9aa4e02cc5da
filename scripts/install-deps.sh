#!/usr/bin/env bash
# Installs what building, running and testing the till needs, from Debian's
# archive and npm. Idempotent: a no-op in a few seconds when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
  libboost-dev nlohmann-json3-dev libsecret-1-dev libcups2-dev
  libbrotli-dev brotli libcrypt-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-xserver-utils x11-utils xdotool weston socat cups-daemon cups-client cups-filters gnome-keyring dbus dbus-daemon
  chromium fonts-noto-core minisign nodejs ca-certificates zbar-tools
  libclang-rt-14-dev
  mount util-linux e2fsprogs
)
BACKPORT_PKG=libsqlcipher-dev

# The archive this machine already installs bookworm from, whatever mirror that is:
# the first URI of a deb822 stanza or a one-line entry whose suites hold bookworm itself.
debian_source() {
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'function flush() { if (deb && suite && uri != "") print uri; deb = suite = 0; uri = "" }
           /^[ \t]*$/ { flush(); next }
           /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
           /^URIs:/ { uri = $2 }
           /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
           END { flush() }' "$f"
    done
    # Either kind of file may be missing; cat's complaint must not end the script.
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:/) { if ($(i + 1) == "bookworm") print $i; break } }'
  } | head -n1
}

sudo_() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# bookworm's own SQLCipher lacks FTS5 and UPSERT: only the 4.6 backport will do.
sqlcipher_ok=0
if dpkg-query -W -f='${Version}' "$BACKPORT_PKG" 2>/dev/null | grep -q '^4\.[6-9]'; then sqlcipher_ok=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $sqlcipher_ok = 0 ]; then
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    uri=$(debian_source)
    if [ -z "$uri" ]; then
      echo "install-deps: no Debian source for bookworm is configured in /etc/apt/sources.list or" >&2
      echo "/etc/apt/sources.list.d/, so bookworm-backports (for $BACKPORT_PKG) cannot be added: configure one and run again." >&2
      exit 1
    fi
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" \
      | sudo_ tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive sudo_ apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" "$BACKPORT_PKG/bookworm-backports"
fi

if [ -f package-lock.json ]; then
  stamp=node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi

#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again:
# packages already present are skipped, npm ci only runs when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ make pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev
  libsodium-dev libsecret-1-dev libbrotli-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nodejs npm
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools
  python3 python3-markdown imagemagick sqlite3 fonts-noto-color-emoji
  openssl util-linux
  clang libclang-rt-14-dev llvm bubblewrap
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from elsewhere than Debian; a working pair is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.quillory-lock
  if ! cmp -s ui/package-lock.json "$stamp" 2>/dev/null; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi

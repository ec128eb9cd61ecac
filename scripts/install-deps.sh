#!/usr/bin/env bash
# Installs every Debian and npm package that building and testing Quorvane needs.
# Idempotent: packages already present are left alone, and `apt-get update` runs
# only when something is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  build-essential clang cmake ninja-build pkg-config git
  libboost1.81-dev nlohmann-json3-dev libbrotli-dev libsodium-dev libcurl4-openssl-dev
  libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev mbpoll minisign xvfb xauth webkit2gtk-driver
  libclang-rt-14-dev net-tools util-linux procps
  libx11-dev libxtst-dev dbus-daemon
  ca-certificates openssl
)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js may come from another source than Debian; only install Debian's when none is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages, pinned by the lock file.
install_npm() {
  local dir=$1
  [[ -f "$dir/package.json" ]] || return 0
  if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
install_npm "$here/app/ui"
install_npm "$here/tests/e2e"

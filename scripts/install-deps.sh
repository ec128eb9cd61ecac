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
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || { echo "install-deps: missing ${missing[*]}; run this as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools and the browser tests' driver need a recent Node.js; Debian 12's own is 18. Stop here with
# what is needed rather than fail later inside npm.
if ! node -e '
  const [a, b, c] = process.versions.node.split(".").map(Number);
  const at = (x, y, z) => a === x && (b > y || (b === y && c >= z));
  process.exit(at(20, 20, 2) || at(22, 23, 4) || at(24, 22, 1) || a >= 26 ? 0 : 1);'; then
  echo "install-deps: Node.js $(node --version) is too old: the front end needs 20.20.2 or later in 20.x, 22.23.4 in" \
    "22.x, 24.22.1 in 24.x, or 26 (https://nodejs.org)" >&2
  exit 1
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

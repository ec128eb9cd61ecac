#!/usr/bin/env bash
# Installs what is missing, builds the release executable and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/install-deps.sh

cmake --preset release
cmake --build --preset release

exe=build/release/app/quorvane
if [[ -x $exe ]]; then
  exec "$exe"
fi
echo "Built the Modbus library (build/release/kx-modbus); the desktop program is not part of this build yet."

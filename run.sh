#!/usr/bin/env bash
# Installs what is missing, builds the release executable and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/install-deps.sh

cmake --preset release
cmake --build --preset release

exec build/release/app/quorvane

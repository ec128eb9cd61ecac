#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every test:
# C++ unit and integration tests (ctest), front-end unit tests and browser tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/install-deps.sh

cmake --preset dev
cmake --build --preset dev

status=0
ctest --preset dev || status=$?

# Front-end unit tests and browser tests of the real window, where they exist.
if [[ -f app/ui/package.json ]] && grep -q '"test"' app/ui/package.json; then
  (cd app/ui && npm test) || status=$?
fi
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh build/dev || status=$?
fi

exit $status

#!/usr/bin/env bash
# Browser tests of the real window. Usage: tests/e2e/run.sh <build-dir>   (an automation build: dev or asan)
# Each *.test.mjs runs in its own node process with its own data folders, under one Xvfb display.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build/dev}" && pwd)
export QUORVANE_EXE="$build/app/quorvane"
export QUORVANE_HAMMER="$build/tests/e2e/modbus_hammer"  # the libmodbus load client
if [[ ! -x $QUORVANE_EXE ]]; then
  echo "no program at $QUORVANE_EXE" >&2
  exit 1
fi
cd "$here"
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
# An AddressSanitizer build holds freed memory back to catch late uses (256 MiB by default), which the tests'
# memory bounds would measure instead of the program: a small quarantine keeps the checks and the bounds honest.
if grep -qE '^QUORVANE_SANITIZE:[A-Z]*=.*address' "$build/CMakeCache.txt" 2>/dev/null; then
  export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
# No accessibility bus or desktop session here: keep GTK from looking for them.
export NO_AT_BRIDGE=1 GTK_A11Y=none
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  node --test --test-force-exit --test-concurrency=1 --test-timeout=180000 ./*.test.mjs

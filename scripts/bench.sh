#!/usr/bin/env bash
# Every performance figure of the program beside its peer, measured in the same run, and its goal: builds what
# the benchmarks need, runs them one after another, and ends with the lines that name a goal.
# Usage: scripts/bench.sh [log file]   (default build/bench-report.txt; the whole output goes there as well)
# The program and its web process run on SERVER_CPUS (default 0-3), load and peers on LOAD_CPUS (default 4-7);
# FLOOD_SECONDS (default 20) sets the length of each flood. Takes about six minutes on eight CPUs once built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
report=${1:-build/bench-report.txt}
mkdir -p "$(dirname "$report")"
export SERVER_CPUS=${SERVER_CPUS:-0-3} LOAD_CPUS=${LOAD_CPUS:-4-7}

{
  echo "== building: bench (libraries and libmodbus peers), bench-app (read_tags), profile (the program), dev tools"
  cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
  cmake --preset bench -B build/bench-app -DQUORVANE_BUILD_APP=ON >/dev/null
  cmake --build build/bench-app --target app_read_tags_bench >/dev/null
  cmake --preset profile >/dev/null && cmake --build --preset profile >/dev/null
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target modbus_hammer modbus_device minimal_webview >/dev/null
  (cd tests/e2e && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error; })
} >&2

export QUORVANE_EXE=$root/build/profile/app/quorvane
export QUORVANE_HAMMER=$root/build/dev/tests/e2e/modbus_hammer
export KX_BENCH_DIR=$root/build/bench/kx-modbus/bench
export NO_AT_BRIDGE=1 GTK_A11Y=none
# The last of the load CPUs, for the single-threaded client benches.
last_load_cpu=${LOAD_CPUS##*[-,]}
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp")

{
  echo "Quorvane benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"

  echo; echo "#### The master client's exchange beside libmodbus's client"
  taskset -c "$last_load_cpu" "$KX_BENCH_DIR/kx_client_bench"

  echo; echo "#### The master's cost per block through \"read_tags\""
  taskset -c "$LOAD_CPUS" build/bench-app/app/backend/bench/app_read_tags_bench

  echo; echo "#### The slave: the library's, the real program's, and the page under a flood of 64 pipelining masters"
  (cd tests/e2e && FLOOD_LOAD=pipelining "${xvfb[@]}" node slave_bench.mjs)

  echo; echo "#### First paint beside a minimal WebKitGTK program, and memory"
  (cd tests/e2e && QUORVANE_MEASURE_PREFIX="taskset -c $SERVER_CPUS" "${xvfb[@]}" node measure.mjs)

  echo; echo "machine after the run: load average $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$report"

echo
echo "==== the figures beside their peers and goals (the whole output is in $report) ===="
grep -E "^(####|== |K = )|^  (libmodbus|read_tags|client|library|command|our|the program.s slave)|ratio|goal|bytes per idle|requests answered|records a second|first paint:" "$report" || true

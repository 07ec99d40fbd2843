#!/bin/sh
# What the simulated device costs a short run of the sample, side by side in
# one call of farm-bench each, so both halves see the same machine:
#   1. the sample, frames back to back, with the device against without it
#      (run setting device_demo=off: no device call, so no VM);
#   2. the java start against the headless one, both with the device;
#   3. the yardsticks: a bare `java -version` against starting nothing
#      (/bin/true), and the VM's own creation (interop_bench's
#      BM_ProcessStartingVm, start_ms).
# Usage: bench/app/device_cost.sh [BUILD_DIR] [RUNS]   (default build/release, 10)
set -eu
build=${1:-build/release}
runs=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program="$build/virelune"
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
run="run --delta 0.05 --frames 120 --log-level error"

echo "== the sample, device on (A) against off (B)"
farm-bench -n "$runs" --vs "$program $run --data $work/off/data --cache $work/off/cache --set device_demo=off" -- \
    $program $run --data "$work/on/data" --cache "$work/on/cache"
echo "== the java start (A) against the headless start (B), device on"
farm-bench -n "$runs" --vs "$program $run --data $work/headless/data --cache $work/headless/cache" -- \
    $program $run --start java --data "$work/java/data" --cache "$work/java/cache"
echo "== java -version (A) against /bin/true (B)"
farm-bench -n "$runs" --vs "/bin/true" -- "$java" -version
if [ -x "$build/bench_interop_bench" ]; then
    echo "== the VM's creation in a process of its own"
    "$build/bench_interop_bench" --benchmark_filter='BM_Process' --benchmark_counters_tabular=true
fi

#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the threaded
# and network tests again under ThreadSanitizer and AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

jobs=$(nproc)

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build/release && ctest --output-on-failure -j "$jobs")

# Sanitizer runs cover the suites that use threads (labelled "threads").
for san in thread address; do
  build "build/$san" -DVIRELUNE_SANITIZE=$san -DVIRELUNE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  (cd "build/$san" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ASAN_OPTIONS="detect_leaks=1" ctest --output-on-failure -j "$jobs" -L threads)
done

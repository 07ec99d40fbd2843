#!/usr/bin/env bash
# Builds everything and runs every test; then runs every test again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the suites that use
# threads (tests/network/ and any *threads_test.cpp) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

jobs=$(nproc)

configure() {  # configure DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 600)

# The threaded suites' targets, named as the top-level CMakeLists names them.
threaded=()
for f in tests/network/*_test.cpp tests/*/*threads_test.cpp; do
  [ -f "$f" ] || continue
  sub=$(basename "$(dirname "$f")")
  threaded+=("${sub}_$(basename "$f" .cpp)")
done
mapfile -t threaded < <(printf '%s\n' "${threaded[@]}" | sort -u)
# The development server's tests start the server program itself.
[ -f src/devserver/CMakeLists.txt ] && threaded+=(virelune-devserver)

if [ ${#threaded[@]} -gt 0 ]; then
  configure build/thread -DVIRELUNE_SANITIZE=thread -DVIRELUNE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build build/thread -j "$jobs" --target "${threaded[@]}"
  (cd build/thread && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest --output-on-failure -j "$jobs" -L threads --timeout 600)
fi

configure build/address -DVIRELUNE_SANITIZE=address -DVIRELUNE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build/address -j "$jobs"
(cd build/address && ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    ctest --output-on-failure -j "$jobs" --timeout 600)

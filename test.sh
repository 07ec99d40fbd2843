#!/usr/bin/env bash
# Builds everything and runs every test; then runs every test again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the suites that use
# threads (tests/network/ and any *threads_test.cpp) under ThreadSanitizer.
# The three builds are the presets of CMakePresets.json (release, address,
# thread); `cmake --preset fuzz` builds the libFuzzer targets with clang.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

jobs=$(nproc)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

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
  cmake --preset thread >/dev/null
  cmake --build --preset thread -j "$jobs" --target "${threaded[@]}"
  ctest --preset thread -j "$jobs"
fi

cmake --preset address >/dev/null
cmake --build --preset address -j "$jobs"
ctest --preset address -j "$jobs"

#!/usr/bin/env bash
# Builds everything and runs every test; then runs every test again under
# AddressSanitizer with UndefinedBehaviorSanitizer, and the suites that use
# threads (tests/network/ and any *threads_test.cpp) under ThreadSanitizer.
# The builds are the presets of CMakePresets.json (release, ios, address,
# thread); `cmake --preset fuzz` builds the libFuzzer targets with clang.
# The release tests include layer_graph: each layer declares exactly the
# layers it includes.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
# Formatting first: it takes seconds and says exactly what to mend.
bash scripts/check-format.sh

jobs=$(nproc)

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

# The iOS build: the facade forwards to iOSHelper, whose native side answers
# from the device profile's "ios" section; the platform suites run there too.
platform_tests=()
for f in tests/platform/*_test.cpp; do platform_tests+=("platform_$(basename "$f" .cpp)"); done
cmake --preset ios >/dev/null
cmake --build --preset ios -j "$jobs" --target "${platform_tests[@]}"
ctest --preset ios -j "$jobs"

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

# The suites that host the Java VM run under AddressSanitizer too: the VM
# takes SIGSEGV for its own null checks and stack banging, so the address
# preset leaves that signal to it (handle_segv=0, allow_user_segv_handler=1;
# a stray access in our code still fails the test, by the crash instead of
# ASan's report), and its process-long allocations are listed in
# scripts/lsan-java.supp so leak checking stays on for everything else.
# ThreadSanitizer cannot follow the VM: those suites skip there, and the
# hand-offs on our side are covered by tests/platform/platform_threads_test.cpp,
# which runs without it.
cmake --preset address >/dev/null
cmake --build --preset address -j "$jobs"
ctest --preset address -j "$jobs"

#!/usr/bin/env bash
# Builds the layer and runs it on its bundled sample content: the development
# server serves the sample update over loopback, and `virelune run` goes
# through boot, the hotfix stage and the main scripts, which quit by
# themselves. Every run starts from fresh data and cache directories under
# build/sample-run/, so it always sees a first boot. Extra arguments go to
# `virelune run` (for example --editor, --delta 0.016, --event 120:back).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target virelune virelune_sample \
  $( [ -f src/devserver/CMakeLists.txt ] && echo virelune-devserver )

run_dir=build/sample-run
rm -rf "$run_dir"
mkdir -p "$run_dir/data" "$run_dir/cache"

settings=()
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

server=$(find "$build" -name virelune-devserver -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -n "$server" ]; then
  # The server prints "virelune-devserver http=PORT tcp=PORT" first; it picks
  # free ports, which reach the scripts through --set.
  # The update the build laid out (its code archive signed with the key the
  # build made, which the run checks it against), else the plain source one.
  update=content/sample/update
  if [ -f "$build/sample/update/files.txt" ] && [ -f "$build/sample/code-key.pub.pem" ]; then
    update="$build/sample/update"
    settings+=(--code-key "$build/sample/code-key.pub.pem")
  fi
  exec 3< <("$server" --http-port 0 --tcp-port 0 --root "$update" 2>&1)
  server_pid=$!
  read -r -t 30 first <&3 || { echo "run.sh: the development server did not start" >&2; exit 1; }
  http_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' <<<"$first")
  tcp_port=$(sed -n 's/.*tcp=\([0-9]*\).*/\1/p' <<<"$first")
  [ -n "$http_port" ] || { echo "run.sh: unexpected first line from the server: $first" >&2; exit 1; }
  echo "run.sh: $first"
  # Keep draining the server's output so it never blocks on a full pipe.
  (sed 's/^/[devserver] /' <&3 >&2 &)
  settings+=(--set "update_url=http://127.0.0.1:$http_port")
  [ -n "$tcp_port" ] && settings+=(--set game_host=127.0.0.1 --set "game_port=$tcp_port")
else
  echo "run.sh: no development server built; the scripts run without the update"
fi

# --seconds bounds the run in case the scripts never quit; they normally do.
status=0
"$build/virelune" run --data "$run_dir/data" --cache "$run_dir/cache" \
  --log-file "$run_dir/log.txt" --seconds 120 "${settings[@]}" "$@" || status=$?
stop_server
exit $status

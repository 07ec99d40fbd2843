#!/usr/bin/env bash
# Builds the layer and runs it on its bundled sample, through `virelune dev`:
# the sample scripts are packed, the development server serves the sample
# update over loopback, and the game goes through boot, the hotfix stage and
# the main scripts, which quit by themselves. Every run starts from fresh
# data and cache directories under build/sample-run/, so it always sees a
# first boot. Extra arguments go to `virelune dev` (for example --editor,
# --delta 0.016, --event main:60:back, --watch); `./run.sh help` lists them.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh

build=build/release  # the release preset's folder
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target virelune virelune_sample \
  $( [ -f src/devserver/CMakeLists.txt ] && echo virelune-devserver )

mkdir -p build/sample-run
case "${1:-}" in
  help|-h|--help) exec "$build/virelune" dev --help ;;
esac

# The update the build laid out (its code archive signed with the key the
# build made, which the run checks it against), else the plain source one.
update=(--update content/sample/update)
if [ -f "$build/sample/update/files.txt" ] && [ -f "$build/sample/code-key.pub.pem" ]; then
  update=(--update "$build/sample/update" --code-key "$build/sample/code-key.pub.pem")
fi

# --seconds bounds the run in case the scripts never quit; they normally do.
exec "$build/virelune" dev content/sample/scripts "${update[@]}" \
  --content "$build/sample/packaged" --work build/sample-run \
  --log-file build/sample-run/log.txt --seconds 120 "$@"

#!/usr/bin/env bash
# Installs the Debian packages the layer builds, runs and tests with.
# Idempotent: does nothing (and says nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-dev
  liblua5.4-dev liblzma-dev libsqlite3-dev libcurl4-openssl-dev libasio-dev
  libzip-dev zip unzip libprotobuf-dev libprotoc-dev protobuf-compiler libssl-dev
  libpcre2-dev libfmt-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev lua-cjson
  libicu-dev libfreetype-dev libcairo2-dev libpng-dev fonts-dejavu-core
  xz-utils curl time openssl default-jdk-headless
  libboost-dev chromium
  lua-check
)

# Node runs the debugger's client suite (tests/debugger/client) and the live
# view's browser suite (tests/liveview/browser): Debian's
# nodejs and npm, unless a node with npm is on the machine already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
install_node_packages() {
    # Exactly as locked: the client library of the Debug Adapter Protocol, and
    # puppeteer-core, which drives Debian's chromium for the live view's page.
    cd "$(dirname "$0")/.."
    local dir
    for dir in tests/debugger/client tests/liveview/browser; do
        if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
            echo "install-deps: npm ci in $dir"
            (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
        fi
    done
}

if [ ${#missing[@]} -eq 0 ]; then
    install_node_packages
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_node_packages

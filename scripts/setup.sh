#!/usr/bin/env bash
# Installs the build dependencies (Debian 12) and builds Quillmoor into build/ (Release).
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

# clang-14 and its runtimes build the libFuzzer programs (scripts/run_fuzz.sh).
packages=(g++ cmake ninja-build pkg-config libgtest-dev zlib1g-dev libsimdjson-dev libxxhash-dev
          libgtk-3-dev libwebkit2gtk-4.1-dev libpng-dev xvfb xauth x11-utils imagemagick python3
          clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" -j "$(nproc)"

#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); extra arguments go to cmake.
# A Release build, as a packager makes it, with warnings as errors here
# (VXO_WERROR), unlike a plain cmake build. Ninja when installed (a folder
# configured with another generator keeps it); ccache and mold are picked up
# by CMake when installed (cmake/VxoFastBuild.cmake). $VXO_TARGET builds one
# target only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
gen=()
if command -v ninja >/dev/null && [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  gen=(-G Ninja)
fi
cmake -S . -B "$BUILD_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DVXO_WERROR=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" -j2 ${VXO_TARGET:+--target "$VXO_TARGET"}

#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR); extra arguments go to cmake.
# Warnings are errors here (VXO_WERROR), unlike a plain cmake build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVXO_WERROR=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" -j2

#!/usr/bin/env bash
# Quick start: installs the Debian packages the build needs when any is
# missing, builds the command-line program vxo and runs it on the built-in
# simulated lab in a working directory of its own (build/sim-lab, or
# $VXO_WORKDIR). Each command is printed before it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
WORKDIR=${VXO_WORKDIR:-$BUILD_DIR/sim-lab}

echo "+ cmake -S . -B $BUILD_DIR && cmake --build $BUILD_DIR --target vxo -j2"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target vxo -j2 >/dev/null

vxo() {
  echo
  echo "+ vxo $*"
  "$BUILD_DIR/bin/vxo" "$@"
}

# The lab starts from its initial state; later commands keep what it became.
vxo --sim --workdir "$WORKDIR" --reset-lab devices
vxo --sim --workdir "$WORKDIR" select 0:1:0
vxo --sim --workdir "$WORKDIR" inquiry
vxo --sim --workdir "$WORKDIR" tur
vxo --sim --workdir "$WORKDIR" capacity
echo
echo "The working directory $WORKDIR holds VXOapp.ini, the run log, the data and"
echo "log folders and the simulated lab's state. See docs/cli.md for every command."

#!/usr/bin/env bash
# Quick start: installs the Debian packages the build needs when any is
# missing, builds the command-line program vxo and runs it on the built-in
# simulated lab in a working directory of its own (build/sim-lab, or
# $VXO_WORKDIR): the VXO basic performance test. The command is printed
# before it runs.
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

# The main job: the basic performance test of the drive a fresh working
# directory selects (the VXO drive with the fresh write-once test disc). Each
# run writes into the next free slice of the disc and appends its summary
# line to Data/BasicPerf.txt.
vxo --sim --workdir "$WORKDIR" bp
echo
echo "The working directory $WORKDIR holds VXOapp.ini, the run log, the data and"
echo "log folders and the simulated lab's state; run this again for the next slice."
echo "See docs/cli.md for every command."

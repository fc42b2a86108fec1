#!/usr/bin/env bash
# Quick start: installs the Debian packages the build needs when any is
# missing, builds the command-line program vxo (scripts/build.sh) and runs it
# on the built-in simulated lab in a working directory of its own
# (build/sim-lab, or $VXO_WORKDIR): the VXO basic performance test. The
# command is printed before it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
WORKDIR=${VXO_WORKDIR:-$BUILD_DIR/sim-lab}

# The same configuration as scripts/build.sh and scripts/test.sh, so the
# three share one build folder.
echo "+ VXO_TARGET=vxo BUILD_DIR=$BUILD_DIR scripts/build.sh"
BUILD_DIR="$BUILD_DIR" VXO_TARGET=vxo bash scripts/build.sh >/dev/null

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

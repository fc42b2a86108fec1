#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh            the Release build in build/ (what a packager
#                              makes, with the benchmarks), all tests
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh tsan       ThreadSanitizer in build-tsan/
#   scripts/test.sh ci         what CI runs: the three above in turn, each
#                              step's start, end and length printed
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-plain}
if [ "$mode" = ci ]; then
  # Each step picks its own folder.
  unset BUILD_DIR
  start=$(date +%s)
  echo "== CI started $(date -u '+%F %T') UTC"
  for step in plain asan tsan; do
    t0=$(date +%s)
    echo "== scripts/test.sh $step ($(date -u '+%T') UTC)"
    bash scripts/test.sh "$step"
    echo "== $step took $(( $(date +%s) - t0 )) s"
  done
  echo "== CI ended $(date -u '+%F %T') UTC after $(( $(date +%s) - start )) s"
  exit 0
fi
case "$mode" in
  plain) export BUILD_DIR=${BUILD_DIR:-build}; opts=() ;;
  asan) export BUILD_DIR=${BUILD_DIR:-build-asan}; opts=(-DVXO_ASAN=ON -DVXO_BUILD_BENCH=OFF) ;;
  tsan) export BUILD_DIR=${BUILD_DIR:-build-tsan}; opts=(-DVXO_TSAN=ON -DVXO_BUILD_BENCH=OFF)
        # Qt's libraries are not instrumented: their internal hand-overs are suppressed.
        export TSAN_OPTIONS="suppressions=$PWD/tests/tsan-qt.supp ${TSAN_OPTIONS:-}" ;;
  *) echo "usage: $0 [plain|asan|tsan|ci]" >&2; exit 2 ;;
esac
bash scripts/build.sh "${opts[@]}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$BUILD_DIR" -j2 --output-on-failure

#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into
# build-fuzz/ (or $BUILD_DIR) and runs every target in turn for SECONDS
# (default 60) each, with a time-out per input and a memory cap. $FUZZ_TARGETS
# (names separated by blanks) runs only those. Each target starts from its
# seeds in fuzz/corpus/<target> and grows a working corpus in
# $BUILD_DIR/corpus/<target> (the seeds stay as they are); a crash input is
# saved into fuzz/crashes/<target>/, where the default test run replays it
# once it is committed. The summary gives executions, executions per second
# and coverage features per target; the script fails when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
TIMEOUT=${FUZZ_TIMEOUT:-10}
RSS_MB=${FUZZ_RSS_MB:-2048}
bash scripts/deps.sh --fuzz
gen=()
if command -v ninja >/dev/null && [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  gen=(-G Ninja)
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVXO_FUZZ=ON -DVXO_BUILD_QT=OFF -DVXO_BUILD_TESTS=OFF -DVXO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j2 --target vxo_fuzz
targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
summary=()
failed=0
for t in $targets; do
  work="$BUILD_DIR/corpus/$t"
  crashes="fuzz/crashes/$t"
  mkdir -p "$work" "$crashes" "$BUILD_DIR/logs"
  log="$BUILD_DIR/logs/$t.log"
  echo "== $t: ${SECONDS_EACH} s"
  status=0
  VXO_FUZZ_TARGET=$t "$BUILD_DIR/bin/vxo_fuzz" "$work" "fuzz/corpus/$t" \
    -max_total_time="$SECONDS_EACH" -timeout="$TIMEOUT" -rss_limit_mb="$RSS_MB" \
    -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  line=$(printf '%-24s %10s execs %7s/s  cov %6s  ft %6s' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}")
  if [ "$status" -ne 0 ]; then
    line+="  FAILED (exit $status, see $log)"
    failed=1
    grep -m3 -E 'ERROR:|runtime error|Test unit written' "$log" || true
  fi
  rmdir "$crashes" 2>/dev/null || true
  echo "$line"
  summary+=("$line")
done
echo
echo "target                        executions   per second   coverage    features"
printf '%s\n' "${summary[@]}"
exit "$failed"

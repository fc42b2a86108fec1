#!/usr/bin/env bash
# The slowest steps of the last build of a Ninja build folder, from its
# .ninja_log: compile and link times in seconds, slowest first, then the sum.
#   scripts/build-times.sh [BUILD_DIR [COUNT]]     (default build/, 25)
# A file whose header grew shows here first; compare against a run before
# the change.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-${BUILD_DIR:-build}}
count=${2:-25}
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "$log not found: build $dir with Ninja first (scripts/build.sh does when ninja is installed)" >&2
  exit 1
fi
# Each output's last entry counts (the log keeps every build's lines).
times=$(awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 }
  END { for (o in t) printf "%8.1f  %s\n", t[o], o }' "$log" | sort -rn)
head -n "$count" <<<"$times"
awk '{ s += $1; n++ } END { printf "%8.1f  seconds in %d steps (one core each)\n", s, n }' <<<"$times"

#!/bin/sh
# Start-up time of vxoapp to an idle main window, as a whole process, under
# the offscreen platform on the built-in simulated lab.
#   src/frontends/qt/startup-time.sh build-qt/bin/vxoapp [runs]
set -eu
app=${1:?usage: startup-time.sh path/to/vxoapp [runs]}
runs=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
"$app" --workdir "$work/wd" --sim --exit-when-idle 2>/dev/null  # first run creates the lab state
i=0
while [ "$i" -lt "$runs" ]; do
  start=$(date +%s%N)
  "$app" --workdir "$work/wd" --sim --exit-when-idle 2>/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
  i=$((i + 1))
done | sort -n | awk '{ v[NR] = $1 } END { printf "runs %d  min %d ms  median %d ms  max %d ms\n", NR, v[1], v[int((NR + 1) / 2)], v[NR] }'

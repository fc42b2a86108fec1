#!/usr/bin/env bash
# Checks the layering of the sources: every #include "folder/..." in
# SRC_ROOT/**/*.h and *.cpp must name a folder the including folder may use.
#
#   scripts/check-layers.sh [SRC_ROOT]      (default: the src folder next to scripts/)
#
# Layers, a folder uses only those to its left:
#   platform <- device <- commands <- app <- features <- frontends
#   platform <- ui <- app
#   platform <- decoders (pure page decoders) <- features, frontends
# features: drivetests, library, firmware, reports, utilities (they may use
# each other). sim uses platform, device and commands, and only
# frontends/common uses sim. frontends/cli and frontends/qt use
# frontends/common, never each other. No SCSI command is sent from a front end:
# frontends include neither the command sets, the command helpers and the
# command block, nor the executor or the SPTI transport.
#
# Includes without a folder (the including file's own folder) and of folders
# that are not ours (system and library headers) are not checked.
#
# Prints one line per broken rule, "file:line: rule", and exits 1 when there
# is any; 0 when the layering holds; 2 on a usage error.

set -euo pipefail

root=${1:-"$(dirname "$0")/../src"}
root=${root%/}
if [[ ! -d $root ]]; then
  echo "check-layers: no such folder: $root" >&2
  exit 2
fi

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | LC_ALL=C sort -z)
if ((${#files[@]} == 0)); then
  echo "check-layers: no sources under $root" >&2
  exit 2
fi

LC_ALL=C awk -v root="$root" '
function layer_of(path,    parts, n) {
  n = split(path, parts, "/")
  if (parts[1] == "frontends") return n > 2 ? "frontends/" parts[2] : "frontends"
  return parts[1]
}

function report(rule) {
  printf "%s:%d: #include \"%s\": %s\n", rel, FNR, target, rule
  ++violations
}

BEGIN {
  split("drivetests library firmware reports utilities", featureList, " ")
  for (i in featureList) feature[featureList[i]] = 1

  # The folders each layer may use besides itself.
  uses["platform"] = ""
  uses["device"] = "platform"
  uses["commands"] = "platform device"
  uses["ui"] = "platform"
  uses["app"] = "platform device commands ui"
  uses["sim"] = "platform device commands"
  uses["decoders"] = "platform"
  base = "platform device commands ui app decoders drivetests library firmware reports utilities"
  for (f in feature) uses[f] = base
  uses["frontends/common"] = base " sim"
  uses["frontends/cli"] = base " frontends/common"
  uses["frontends/qt"] = base " frontends/common"
  for (l in uses) {
    allowed[l, l] = 1
    n = split(uses[l], list, " ")
    for (i = 1; i <= n; ++i) allowed[l, list[i]] = 1
    known[l] = 1
  }
  # First path components that are folders of ours.
  split("platform device commands ui app sim decoders frontends", ours, " ")
  for (i in ours) ourTop[ours[i]] = 1
  for (f in feature) ourTop[f] = 1

  # Headers through which a front end would send SCSI commands itself.
  split("commands/DriveCommandSet.h commands/ChangerCommandSet.h commands/MoCommandSet.h " \
        "commands/CommandHelpers.h commands/CommandBlock.h device/ScsiExecutor.h device/Spti.h",
        banned, " ")
  for (i in banned) commandHeader[banned[i]] = 1
}

FNR == 1 {
  rel = substr(FILENAME, length(root) + 2)
  from = layer_of(rel)
  inComment = 0
  ++fileCount
}

{
  line = $0
  # Lines inside a block comment are not code.
  if (inComment) {
    if (index(line, "*/") == 0) next
    line = substr(line, index(line, "*/") + 2)
    inComment = 0
  }
  if (line ~ /^[ \t]*\/\*/ && index(substr(line, index(line, "/*") + 2), "*/") == 0) {
    inComment = 1
    next
  }
  if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) next

  target = line
  sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", target)
  sub(/".*$/, "", target)
  ++includeCount

  if (target ~ /(^|\/)\.\.(\/|$)/) {
    report("a relative path out of the folder; name the header from the source root")
    next
  }
  if (index(target, "/") == 0) next  # the file'"'"'s own folder
  split(target, parts, "/")
  if (!(parts[1] in ourTop)) next  # not one of our folders

  to = layer_of(target)
  if (!(from in known)) {
    report("the folder " from " is not in the layer table")
    next
  }
  if (!(to in known)) {
    report("the folder " to " is not in the layer table")
    next
  }
  if (from ~ /^frontends\// && (target in commandHeader)) {
    report("front ends send no SCSI commands (no command sets, command helpers, command block, executor or SPTI)")
    next
  }
  if ((from, to) in allowed) next
  if (to == "sim")
    report("sim is used only by frontends/common")
  else if (from ~ /^frontends\// && to ~ /^frontends\//)
    report(from " may not use " to " (front ends share only frontends/common)")
  else
    report(from " may not use " to " (" from " uses " (uses[from] == "" ? "nothing else" : uses[from]) ")")
}

END {
  if (violations) {
    printf "check-layers: %d broken rule(s) in %d includes of %d files\n", violations, includeCount, fileCount
    exit 1
  }
  printf "check-layers: %d includes of %d files follow the layers\n", includeCount, fileCount
}
' "${files[@]}"

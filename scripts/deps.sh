#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. ninja,
# ccache and mold only make builds faster; the build works without them.
set -euo pipefail
pkgs=(cmake g++ make ninja-build ccache mold libgtest-dev libgmock-dev libbenchmark-dev
      nlohmann-json3-dev qt6-base-dev libiscsi-dev tgt)
# --fuzz: clang and its libFuzzer runtime as well (scripts/fuzz.sh only; the
# default build and CI use g++).
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the
# toolchain pieces and the independent gzip/DEFLATE tools the tests compare
# against. Installs only what is missing; needs root (or sudo) for that.
set -euo pipefail
packages=(cmake ninja-build g++ gcc clang libgtest-dev libbenchmark-dev gcc-multilib g++-multilib
  libclang-rt-14-dev gzip busybox libdeflate-tools isal 7zip libdeflate-dev libisal-dev
  binutils file pkgconf time)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null

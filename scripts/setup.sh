#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the
# toolchain pieces, the independent gzip/DEFLATE tools the tests compare
# against, and the fuzzer runtime of the clang the system installs. Package
# names given as arguments (what one script needs beyond these, such as
# gcovr) are installed too. Installs only what is missing, showing apt's
# progress; needs root (or sudo) for that.
#   bash scripts/setup.sh [PACKAGE...]
set -euo pipefail
packages=(cmake ninja-build g++ gcc clang libgtest-dev libbenchmark-dev gcc-multilib g++-multilib
  gzip busybox libdeflate-tools isal 7zip libdeflate-dev libisal-dev
  binutils file pkgconf "$@")

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
# Another apt or dpkg at work holds the lock: wait for it rather than fail.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
lists_fresh=false

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }

refresh_lists() {
  $lists_fresh && return 0
  echo "setup: reading the package lists"
  $sudo "${apt[@]}" update
  lists_fresh=true
}

install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]} (and what they depend on)"
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "setup: installing needs root or sudo; as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  refresh_lists
  $sudo "${apt[@]}" install -y "${missing[@]}"
  echo "setup: installed ${missing[*]}"
}

install_missing "${packages[@]}"

# libFuzzer and the sanitizer runtimes come with clang's own version: from
# clang 14 on, Debian ships them as libclang-rt-N-dev; before, they are part
# of libclang-common-N-dev, which clang already depends on.
version=$(clang -dumpversion)
runtime=libclang-rt-${version%%.*}-dev
if ! installed "$runtime"; then
  refresh_lists
  if apt-cache show "$runtime" >/dev/null 2>&1; then
    install_missing "$runtime"
  fi
fi

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

install_missing cmake ninja-build g++ clang clang-format libgtest-dev libgmock-dev \
  libbenchmark-dev libx11-dev libxext-dev xvfb xauth x11-utils xdotool xclip imagemagick \
  gifsicle libimagequant-dev libgif-dev libstb-dev libpng-dev pkgconf
# The sanitizer and fuzzer runtimes are packaged per compiler version: take the
# one of the clang just installed.
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"

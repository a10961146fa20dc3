#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian 12's packages.
# Idempotent: packages already present are left alone and nothing is fetched then.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-format clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  zlib1g-dev nlohmann-json3-dev googletest libgtest-dev libssl-dev openssl
  wine wine64 xvfb xauth xdotool imagemagick
  python3 python3-pytest python3-cryptography python3-pil nodejs zip unzip
  osslsigncode nginx-light rsync
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

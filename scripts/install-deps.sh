#!/usr/bin/env bash
# Installs what building, testing, packaging and running vesko-audio need on Debian 12, with apt-get.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev llvm pkg-config
  nlohmann-json3-dev libpipewire-0.3-dev libspeexdsp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pipewire pipewire-bin wireplumber sox
  pipewire-pulse pulseaudio-utils pipewire-alsa alsa-utils
  # pipewire-jack (pw-jack) and a JACK client for the end-to-end tests: jackd2 ships jack_metro
  pipewire-jack jackd2
  dpkg-dev groff-base mandoc python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

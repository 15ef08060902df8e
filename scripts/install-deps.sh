#!/usr/bin/env bash
# Installs what building, testing, packaging and running vesko-audio need on Debian 12, with apt-get.
# Does nothing when everything is already there. Also installs the Node.js client's development
# dependencies (clients/node, npm ci from its package-lock.json) when they are missing or stale.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev llvm pkg-config
  nlohmann-json3-dev libpipewire-0.3-dev libspeexdsp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pipewire pipewire-bin wireplumber sox
  pipewire-pulse pulseaudio-utils pipewire-alsa alsa-utils
  # pipewire-jack (pw-jack) and a JACK client for the end-to-end tests: jackd2 ships jack_metro
  pipewire-jack jackd2
  # bwrap: the end-to-end tests run the helper in a sandbox with a /.flatpak-info, as Flatpak does
  bubblewrap
  dpkg-dev groff-base mandoc python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js 18 or later and npm, from Debian unless some other install is already on PATH.
command -v node > /dev/null || missing+=(nodejs)
command -v npm > /dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm keeps its own copy of the lock file in node_modules: older than the package's, or missing,
# means the installed dependencies are not the locked ones.
if [ ! clients/node/package-lock.json -ot clients/node/node_modules/.package-lock.json ]; then
  (cd clients/node && npm ci --no-audit --no-fund)
fi

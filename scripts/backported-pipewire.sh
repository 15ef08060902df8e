#!/usr/bin/env bash
# A newer PipeWire + WirePlumber beside the system's, for running the tests against what newer
# desktops ship: Debian's bookworm-backports packages (PipeWire 1.4, WirePlumber 0.5), fetched
# with apt-get into DIR and unpacked there with dpkg -x. Nothing is installed over the system's
# PipeWire; only the plain libraries those packages link against are installed from Debian 12.
#
#   scripts/backported-pipewire.sh DIR   prints the environment (NAME=value lines) under which
#                                       pipewire, wireplumber, pipewire-pulse, the pw-* tools,
#                                       libpipewire and pipewire-jack's libjack come from DIR;
#                                       scripts/private-pipewire.sh then starts those
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$(realpath -m "$1")
root=$dir/root
packages=(pipewire pipewire-bin pipewire-pulse pipewire-alsa pipewire-jack libpipewire-0.3-0 libpipewire-0.3-common
          libpipewire-0.3-modules libspa-0.2-modules wireplumber libwireplumber-0.5-0)

# pw-jack came later than the rest: a DIR unpacked before it is fetched again.
if [ ! -x "$root/usr/bin/pipewire" ] || [ ! -x "$root/usr/bin/pw-jack" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/debs"
  echo "deb http://deb.debian.org/debian bookworm-backports main" > "$dir/sources.list"
  # Lists and caches of its own: the system's apt state never sees the backports.
  apt=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=-" -o "Dir::State::Lists=$dir/lists"
       -o "Dir::Cache=$dir/cache" -o "APT::Sandbox::User=root")
  apt-get "${apt[@]}" update -qq >&2
  (cd "$dir/debs" && apt-get "${apt[@]}" -qq download "${packages[@]}" >&2)
  # The libraries they link against that Debian 12 itself has (lua, webrtc's echo canceller, ...).
  needs=()
  for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
    mapfile -t -O ${#needs[@]} needs < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g' |
                                         grep '^lib' | grep -v -e '^libpipewire' -e '^libspa' -e '^libwireplumber')
  done
  missing=()
  for p in $(printf '%s\n' "${needs[@]}" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
fi

# The multiarch directory the packages unpacked into: x86_64-linux-gnu, aarch64-linux-gnu, ...
lib=$(dirname "$(find "$root/usr/lib" -maxdepth 2 -name 'libpipewire-0.3.so.0' -print -quit)")
[ -d "$lib/spa-0.2" ] || { echo "no libpipewire unpacked under $root/usr/lib" >&2; exit 1; }

echo "PATH=$root/usr/bin:$PATH"
echo "LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
echo "SPA_PLUGIN_DIR=$lib/spa-0.2"
echo "PIPEWIRE_MODULE_DIR=$lib/pipewire-0.3"
echo "WIREPLUMBER_MODULE_DIR=$lib/wireplumber-0.5"
# pipewire-jack's libjack, which JACK applications load in place of JACK's own. pw-jack names the
# system's directory, so the tests put this one on LD_LIBRARY_PATH themselves.
echo "VESKO_PIPEWIRE_JACK_DIR=$lib/pipewire-0.3/jack"
echo "WIREPLUMBER_DATA_DIR=$root/usr/share/wireplumber"
# WirePlumber finds its main configuration here before the system's (0.4's) one.
echo "XDG_DATA_DIRS=$root/usr/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

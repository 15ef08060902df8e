#!/usr/bin/env bash
# A private PipeWire + WirePlumber + pipewire-pulse for tests, benchmarks and the demo: its own
# runtime, config and state directories under DIR, no D-Bus, a null stereo sink and a fake
# microphone. PulseAudio clients (pactl, paplay) reach it at DIR/runtime/pulse/native, ALSA clients
# through pipewire-alsa's default device. It never touches the user's own session.
#
#   scripts/private-pipewire.sh start DIR   starts both, waits until the graph is ready, prints the
#                                          environment a client needs (NAME=value lines)
#   scripts/private-pipewire.sh stop DIR    stops both by their process ids
#
#   scripts/private-pipewire.sh start DIR flatpak[=PERMS]
#                                          the same, but every client but WirePlumber and
#                                          pipewire-pulse is treated as a Flatpak application:
#                                          PipeWire 0.3 with module-access's access.force = flatpak,
#                                          PipeWire 1.x (which ignores that key) with
#                                          pipewire-0 = "flatpak" in access.socket and the session
#                                          manager and pipewire-pulse on pipewire-0-manager. The
#                                          session manager's default access rules then decide, or,
#                                          with =PERMS, a rule of ours that gives such clients
#                                          PERMS (as in "rx"; "-" for none) on every object.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR [flatpak[=PERMS]]" >&2; exit 2; }
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = start ] && [[ $3 =~ ^flatpak(=[-rwxml]+)?$ ]]; } || usage
action=$1
dir=$(realpath -m "$2")
access=${3:-}
permissions=
[[ $access == flatpak=* ]] && permissions=${access#flatpak=}

client_env() {
  echo "XDG_RUNTIME_DIR=$dir/runtime"
  echo "XDG_CONFIG_HOME=$dir/config"
  echo "XDG_STATE_HOME=$dir/state"
  echo "PIPEWIRE_RUNTIME_DIR=$dir/runtime"
}

stop() {
  local pids=()
  for name in pipewire-pulse wireplumber pipewire; do
    local pidfile="$dir/$name.pid"
    [ -f "$pidfile" ] || continue
    pids+=("$(cat "$pidfile")")
    rm -f "$pidfile"
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# The server's own pipewire.conf, with module-access's arguments changed so that every client is
# a Flatpak client (see the top). Fails when the lines it changes are not where they were.
force_flatpak() {
  local conf="$dir/config/pipewire/pipewire.conf"
  [ -f "$conf" ] || cp "$1/pipewire.conf" "$conf"
  local version changed=yes
  version=$(pipewire --version | sed -n 's/^Linked with libpipewire \([0-9]*\.[0-9]*\).*/\1/p')
  if [ "$version" = 0.3 ]; then
    # Matched against argv[0]: the daemons as they are started here, and, by name and by path, the
    # tools that check whether the graph is ready and pw-dump, through which tests see what a
    # sandboxed client is given. (On 1.x these three ask for the manager socket themselves.)
    local allowed="wireplumber pipewire-pulse" tool
    for tool in pw-link pw-metadata pw-dump; do allowed+=" $tool $(command -v "$tool")"; done
    sed -i "s|^\\( *\\)#access.force = flatpak|\\1access.force = flatpak\\n\\1access.allowed = [ $allowed ]|" "$conf"
    grep -q '^ *access.force = flatpak' "$conf" || changed=no
  else
    sed -i 's|^\( *\)#sockets = \[.*|\1sockets = [ { name = "pipewire-0" }, { name = "pipewire-0-manager" } ]|;
            s|^\( *\)#access.socket = .*|\1access.socket = { pipewire-0 = "flatpak", pipewire-0-manager = "unrestricted" }|' "$conf"
    grep -q '^ *access.socket = { pipewire-0 = "flatpak"' "$conf" || changed=no
    grep -q '^ *sockets = \[ { name = "pipewire-0" }' "$conf" || changed=no
    managers+=(PIPEWIRE_REMOTE=pipewire-0-manager)
  fi
  [ "$changed" = yes ] || { echo "cannot force Flatpak access in $conf (PipeWire $version)" >&2; exit 1; }
  [ -n "$permissions" ] || return 0
  local perms=$permissions
  [ "$perms" = - ] && perms=
  # WirePlumber 0.4 reads the rules from Lua, after its own 50-default-access-config.lua; 0.5 from
  # access.rules, before its built-in defaults.
  cat > "$dir/config/wireplumber/main.lua.d/61-flatpak-access.lua" <<CONF
default_access.rules = {
  { matches = { { { "pipewire.access", "=", "flatpak" } } }, default_permissions = "$perms" },
}
CONF
  cat > "$dir/config/wireplumber/wireplumber.conf.d/61-flatpak-access.conf" <<CONF
access.rules = [
  { matches = [ { pipewire.access = "flatpak" } ] actions = { update-props = { default_permissions = "$perms" } } }
]
CONF
}

start() {
  mkdir -p "$dir/runtime" "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d" \
           "$dir/config/wireplumber/bluetooth.lua.d" "$dir/config/wireplumber/wireplumber.conf.d" "$dir/state"
  chmod 700 "$dir/runtime"

  cat > "$dir/config/pipewire/pipewire.conf.d/10-null-devices.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink
             node.name = "test-sink" node.description = "Test sink"
             media.class = "Audio/Sink" audio.position = [ FL FR ] } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink
             node.name = "test-mic" node.description = "Test microphone"
             media.class = "Audio/Source/Virtual" audio.position = [ MONO ] } }
]
CONF
  # No D-Bus, and no real devices: the machine's sound cards and cameras stay the user's.
  cat > "$dir/config/wireplumber/main.lua.d/60-private.lua" <<'CONF'
default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.properties["alsa.reserve"] = false
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
  cat > "$dir/config/wireplumber/bluetooth.lua.d/60-no-bluetooth.lua" <<'CONF'
bluez_monitor.enabled = false
bluez_monitor.properties["with-logind"] = false
CONF
  # The same for WirePlumber 0.5, which reads only this format (0.4 ignores the section).
  cat > "$dir/config/wireplumber/wireplumber.conf.d/60-private.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    hardware.audio = disabled
    hardware.bluetooth = disabled
    hardware.video-capture = disabled
    support.dbus = disabled
    support.portal-permissionstore = disabled
  }
}
CONF
  # A PipeWire other than the system's (an unpacked or self-built one first on PATH) runs with its
  # own main configuration, not with the system's: it is looked up here first.
  local share
  share=$(dirname "$(dirname "$(command -v pipewire)")")/share/pipewire
  if [ -d "$share" ] && [ "$(realpath "$share")" != /usr/share/pipewire ]; then
    cp "$share"/*.conf "$dir/config/pipewire/"
  fi

  local env=()
  mapfile -t env < <(client_env)
  # Nothing of the caller's session may leak in.
  local run=(env -u DBUS_SESSION_BUS_ADDRESS -u PIPEWIRE_REMOTE -u PULSE_SERVER "${env[@]}")
  local managers=("${run[@]}")
  if [ -n "$access" ]; then force_flatpak "$share"; fi

  "${run[@]}" setsid pipewire > "$dir/pipewire.log" 2>&1 < /dev/null &
  echo $! > "$dir/pipewire.pid"
  for _ in $(seq 100); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.05; done
  [ -S "$dir/runtime/pipewire-0" ] || { echo "pipewire did not start; see $dir/pipewire.log" >&2; stop; exit 1; }

  "${managers[@]}" setsid wireplumber > "$dir/wireplumber.log" 2>&1 < /dev/null &
  echo $! > "$dir/wireplumber.pid"
  "${managers[@]}" setsid pipewire-pulse > "$dir/pipewire-pulse.log" 2>&1 < /dev/null &
  echo $! > "$dir/pipewire-pulse.pid"
  for _ in $(seq 200); do
    if "${managers[@]}" pw-link -o 2>/dev/null | grep -q '^test-mic:capture_MONO$' &&
       "${managers[@]}" pw-metadata -n default 2>/dev/null | grep -q default.audio.sink &&
       [ -S "$dir/runtime/pulse/native" ]; then
      client_env
      return 0
    fi
    sleep 0.05
  done
  echo "the PipeWire graph did not become ready; see $dir/*.log" >&2
  stop
  exit 1
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac

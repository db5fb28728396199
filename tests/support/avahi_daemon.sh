#!/bin/sh
# Starts or stops an avahi-daemon of the tests' own, on a private D-Bus system
# bus, publishing on the loopback interface only (no reflector, no wide area).
#   avahi_daemon.sh start DIR   prints the bus address once the daemon runs
#   avahi_daemon.sh stop DIR
# The daemon keeps its pid file and socket under /run/avahi-daemon, so it runs
# in a mount namespace of its own with a private /run: it never meets the
# system's daemon or another test's.
set -eu
cmd=$1
dir=$2

case "$cmd" in
start)
  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat > "$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
[rlimits]
CONF
  dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=3 \
    > "$dir/bus.address" 3> "$dir/bus.pid" 2> "$dir/bus.log"
  address=$(head -n 1 "$dir/bus.address")
  DBUS_SYSTEM_BUS_ADDRESS=$address unshare --mount --propagation private sh -c \
    "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon -f '$dir/avahi.conf' --no-drop-root --no-chroot --no-rlimits --no-proc-title" \
    > "$dir/avahi.log" 2>&1 &
  echo $! > "$dir/avahi.pid"
  i=0
  while ! grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
      echo "avahi-daemon did not start:" >&2
      cat "$dir/avahi.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$address"
  ;;
stop)
  [ -f "$dir/avahi.pid" ] && kill "$(cat "$dir/avahi.pid")" 2>/dev/null || true
  [ -f "$dir/bus.pid" ] && kill "$(cat "$dir/bus.pid")" 2>/dev/null || true
  ;;
esac

#!/usr/bin/env bash
# Runs a test command inside a network namespace of its own (a veth pair on 10.213.7.0/24 and
# nothing else, so multicast DNS never reaches the machine's interfaces) with a private system bus
# and session bus. The command starts avahi-daemon itself with the configuration named in
# HALVANE_TEST_AVAHI_CONFIG. Everything is torn down on exit, whatever the command did.
# Without the rights to make a namespace the command runs as it is, with
# HALVANE_TEST_NETWORK_UNAVAILABLE saying why, and its tests skip.
set -u

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  HALVANE_TEST_NETWORK_UNAVAILABLE="creating a network namespace needs root (CAP_NET_ADMIN)" exec "$@"
fi
for tool in ip dbus-daemon avahi-daemon avahi-browse unshare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    HALVANE_TEST_NETWORK_UNAVAILABLE="$tool is not installed" exec "$@"
  fi
done

work=$(mktemp -d /tmp/halvane-host-test.XXXXXX)
namespace="hvt-${work##*.}"
bus_pids=()

cleanup() {
  for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${bus_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    remaining=$(ip netns pids "$namespace" 2>/dev/null)
    [ -z "$remaining" ] && break
    sleep 0.1
  done
  for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${bus_pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$namespace" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! error=$(ip netns add "$namespace" 2>&1); then
  HALVANE_TEST_NETWORK_UNAVAILABLE="cannot create a network namespace: $error" "$@"
  exit $?
fi

set -e
ip -n "$namespace" link set lo up
ip -n "$namespace" link add hvt0 type veth peer name hvt1
ip -n "$namespace" addr add 10.213.7.1/24 dev hvt0
ip -n "$namespace" addr add 10.213.7.2/24 dev hvt1
ip -n "$namespace" link set hvt0 up
ip -n "$namespace" link set hvt1 up

write_bus_config() {
  cat >"$work/$1.conf" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$work/$1_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONFIG
}

for bus in system session; do
  write_bus_config "$bus"
  dbus-daemon --nofork --nopidfile --nosyslog --config-file="$work/$bus.conf" &
  bus_pids+=($!)
done
for bus in system session; do
  for _ in $(seq 200); do
    [ -S "$work/${bus}_bus_socket" ] && break
    sleep 0.05
  done
  [ -S "$work/${bus}_bus_socket" ] || { echo "the private $bus bus did not come up" >&2; exit 1; }
done

cat >"$work/avahi-daemon.conf" <<CONFIG
[server]
host-name=halvane-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=hvt0
enable-dbus=yes

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no

[reflector]
enable-reflector=no
CONFIG

# avahi-daemon keeps its pid file and socket in /run/avahi-daemon: the namespace's own mount
# namespace gets an empty one so the machine's daemon, if any, is left alone.
mkdir -p /run/avahi-daemon
set +e
ip netns exec "$namespace" env \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session_bus_socket" \
  HALVANE_TEST_AVAHI_CONFIG="$work/avahi-daemon.conf" \
  HALVANE_TEST_LINK=hvt0 \
  sh -c 'mount -t tmpfs halvane-test /run/avahi-daemon && exec "$@"' sh "$@"
status=$?
exit "$status"

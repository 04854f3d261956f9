#!/bin/sh
# Runs one test program in a network namespace of its own, where only the loopback device is
# up: nothing the program does can leave the machine even if a layer of its own isolation
# failed. The namespace's resolver is a DNS canary (dns_canary.cjs) on its loopback; the run
# fails when any of the watched names (or a name below one) was looked up. A lookup of a
# name of ours first shows that the resolver inside does reach the canary.
#
#   tests/desktop/netns-run.sh [--watch NAME]... -- PROGRAM [ARGS...]
#
# Needs root and `ip netns` (Debian's iproute2); without them it says so and ends with 77
# (skipped). The namespace, its resolver file and the canary go away however the run ends;
# one left by a run that was killed outright is removed by the next.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
watch=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --watch) watch="$watch $2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ "$#" -eq 0 ]; then
  echo "usage: $0 [--watch NAME]... -- PROGRAM [ARGS...]" >&2
  exit 2
fi

skip() {
  echo "$0: skipped: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a network namespace needs root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is missing"
node_modules="$here/../ui/node_modules"
if [ ! -f "$node_modules/dns2/package.json" ]; then
  echo "$0: dns2 is missing in tests/ui (scripts/bootstrap installs it)" >&2
  exit 1
fi

prefix=avelin-netns-
# Namespaces of runs whose script is gone (killed before its cleanup could run).
for old in $(ip netns list 2>/dev/null | awk '{print $1}'); do
  case "$old" in
    "$prefix"*)
      pid=${old#"$prefix"}
      if ! kill -0 "$pid" 2>/dev/null; then
        ip netns del "$old" 2>/dev/null || true
        rm -rf "/etc/netns/$old"
      fi
      ;;
  esac
done

ns="$prefix$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/avelin-netns.XXXXXX")
made=""
canary=""
cleanup() {
  exec 3>&-
  if [ -n "$canary" ]; then
    kill "$canary" 2>/dev/null || true
    wait "$canary" 2>/dev/null || true
  fi
  if [ -n "$made" ]; then
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$ns" 2>"$work/err" || skip "ip netns add failed: $(cat "$work/err")"
made=1
# `ip netns exec` puts these over /etc/resolv.conf and /etc/hosts inside: the canary is the
# only resolver, and no name is known without asking it.
mkdir -p "/etc/netns/$ns"
printf 'nameserver 127.0.0.1\noptions timeout:30\n' >"/etc/netns/$ns/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"/etc/netns/$ns/hosts"
ip -n "$ns" link set lo up
# A lookup for one address family with AI_ADDRCONFIG (as the network library asks for each
# family apart) is answered without asking anyone where the family has no address but the
# loopback one: a second address of each family on the loopback device makes those lookups
# reach the canary, without a route to anywhere else.
ip -n "$ns" addr add 127.0.0.2/32 dev lo
ip -n "$ns" addr add fd00:a7e1::2/128 dev lo
if [ -n "$(ip -n "$ns" route show default)" ] || [ "$(ip -n "$ns" -o link show | wc -l)" -ne 1 ]; then
  echo "$0: the namespace has more than its loopback device" >&2
  exit 1
fi

# The canary reads its standard input until this script's descriptor 3 closes (also when the
# script is killed) and then ends.
mkfifo "$work/ctl" "$work/ready"
log="$work/dns.log"
# shellcheck disable=SC2086
NODE_PATH="$node_modules" ip netns exec "$ns" node "$here/dns_canary.cjs" "$log" $watch \
  <"$work/ctl" >"$work/ready" &
canary=$!
exec 3>"$work/ctl"
line=""
read -r line <"$work/ready" || true
if [ "$line" != "listening" ]; then
  echo "$0: the DNS canary did not start" >&2
  exit 1
fi

# The lookups that a program makes, one for each address family, reach the canary: asked
# before the program, this shows the resolver inside works; after it, that every query sent
# before (over UDP, which the canary reads in order) is in the log.
probe="resolver-check.avelin.invalid"
lookup() {
  ip netns exec "$ns" /usr/bin/python3 -c '
import socket, sys
for family in (socket.AF_INET, socket.AF_INET6):
    try:
        socket.getaddrinfo("v%d.%s" % (family, sys.argv[1]), 80, family, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
    except OSError:
        pass
' "$1.$probe" 2>&1
  for family in 2 10; do
    if ! grep -qx "v$family.$1.$probe" "$log"; then
      echo "$0: a lookup inside the namespace (address family $family) did not reach the DNS canary" >&2
      exit 1
    fi
  done
}
lookup before

status=0
# X servers listen on an abstract socket, which is the namespace's own, and on a file in
# /tmp/.X11-unix, which is shared: a desktop started inside could take a display number in
# use outside and replace its socket file, and the sandboxed engine processes, which reach
# their display by that file, then found the other server or none ("cannot open display").
# Inside, the folder of socket files is a private one.
mkdir -p /tmp/.X11-unix
ip netns exec "$ns" unshare --mount --propagation private sh -c \
  'mount -t tmpfs -o mode=1777 avelin-netns-x11 /tmp/.X11-unix && exec "$@"' sh "$@" 3>&- || status=$?
lookup after

hits=""
for name in $watch; do
  esc=$(printf '%s' "$name" | sed 's/[.]/\\./g')
  found=$(grep -ix -e "$esc" -e ".*\.$esc" "$log" | sort -u || true)
  hits="$hits $found"
done
others=$(grep -v -e "$probe\$" "$log" | sort -u | tr '\n' ' ' || true)
[ -z "$others" ] || echo "$0: note: names looked up inside: $others" >&2
if [ -n "$(echo $hits)" ]; then
  echo "$0: the DNS canary was asked for:" $hits >&2
  [ "$status" -ne 0 ] && [ "$status" -ne 77 ] || status=1
fi
exit "$status"

#!/bin/sh
# netns-run.sh itself: a lookup of a watched name (below it, in any case) fails the run, one of
# another name does not, the program's own status comes through, nothing reaches past the
# loopback device, and no namespace or resolver file is left behind.
set -u
run="$(cd "$(dirname "$0")" && pwd)/netns-run.sh"
failed=0

"$run" -- true 2>/dev/null
status=$?
[ "$status" -eq 77 ] && { "$run" -- true; exit 77; }

check() {
  want=$1
  shift
  out=$("$run" --watch canary.test -- sh -c "$1" 2>&1)
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: '$1' ended with $got, not $want: $out" >&2
    failed=1
  fi
}
check 0 'getent hosts other.example; true'
check 1 'getent hosts deep.Canary.TEST'
check 1 'getent hosts canary.test'
check 3 'exit 3'
# a watched lookup turns a program's success, not its own failure, into a failure
check 4 'getent hosts canary.test; exit 4'
check 0 '[ -z "$(ip route show)" ] && [ "$(ip -o link show | wc -l)" -eq 1 ]'
# the watched name leads to the loopback canaries; others do not resolve
check 1 'ip=$(getent ahostsv4 canary.test | awk "NR==1{print \$1}"); [ "$ip" = 127.0.0.1 ] || exit 5; getent hosts other.example && exit 6; exit 0'

if ip netns list | grep -q "^avelin-netns-"; then
  echo "FAIL: a namespace was left: $(ip netns list)" >&2
  failed=1
fi
if ls -d /etc/netns/avelin-netns-* >/dev/null 2>&1; then
  echo "FAIL: a resolver file was left" >&2
  failed=1
fi
exit "$failed"

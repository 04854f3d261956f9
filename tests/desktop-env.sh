#!/bin/sh
# Runs one desktop test program in a desktop of its own: a temporary HOME and XDG folders,
# a private X server (Xvfb) and a fresh session bus that ends with the test, so that nothing
# of the user's session or of an earlier test (accessibility services outlive their test on
# a long-lived bus) is seen.
#
#   tests/desktop-env.sh PROGRAM [ARGS...]
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is missing (scripts/bootstrap installs it)" >&2
    exit 1
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/avelin-desktop.XXXXXX")
chmod 700 "$root"
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  # The document portal, started on the private bus, may leave its FUSE mount behind.
  if [ -d "$root/runtime/doc" ]; then
    fusermount -u "$root/runtime/doc" 2>/dev/null || fusermount3 -u "$root/runtime/doc" 2>/dev/null || true
  fi
  rm -rf "$root" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime" \
  "$root/home/Downloads"
chmod 700 "$root/runtime"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_DOWNLOAD_DIR="$root/home/Downloads"
# No notification server starts by itself on the private bus (the bus would start Debian's
# dunst when a program first calls it): a test that wants one starts its own, python-dbusmock's
# notification_daemon or dunst. The fake StatusNotifierWatcher for tray tests is
# tests/desktop/status_notifier_watcher.py (a host that shows items, or with --no-host none).
# Nor does a Secret Service (the bus would start GNOME Keyring, whose first store asks for a
# new keyring's password in a window): a test that wants one runs gnome-keyring-daemon itself.
mkdir -p "$root/data/dbus-1/services"
printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n' \
  >"$root/data/dbus-1/services/org.freedesktop.Notifications.service"
printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n' \
  >"$root/data/dbus-1/services/org.freedesktop.secrets.service"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
# Test scripts use Debian's Python, which has the GObject and D-Bus modules.
export AVELIN_PYTHON=/usr/bin/python3

# The X server picks a free display itself and names it once it takes clients: two desktops
# started at once never share one (xvfb-run -a could pick the same number twice, and the
# first to end then took the other's display with it).
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
xvfb=$!
display=
read -r display <"$root/display" || true
if [ -z "$display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$root/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

status=0
dbus-run-session -- "$@" || status=$?
# A program that ends without a word of its own (a signal, an exit from a library) still
# says how it ended.
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "$0: $1 ended with status $status" >&2
fi
exit "$status"

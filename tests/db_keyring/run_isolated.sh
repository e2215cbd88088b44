#!/bin/sh
# run_isolated.sh keyring|nobus PROGRAM [ARGS...]
# Runs PROGRAM with a private home and XDG folders; "keyring" inside a
# private D-Bus session with an unlocked gnome-keyring, "nobus" with no
# reachable session bus at all.
set -e
mode=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
export BV_TEST_MODE="$mode"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ "$mode" = keyring ]; then
  dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' sh "$@"
else
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" "$@"
fi

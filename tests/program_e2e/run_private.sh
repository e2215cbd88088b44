#!/bin/sh
# run_private.sh DRIVER [ARGS...]
# Runs the end-to-end driver in a private world: its own home and XDG
# folders, its own network namespace when the kernel allows one (so the
# development service can take the program's fixed port 8787 without
# meeting anyone else's), a virtual X display, a private D-Bus session and
# an unlocked gnome-keyring on it.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bv-e2e.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

inner='echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"'
if unshare --user --map-root-user --net sh -c 'ip link set lo up' 2>/dev/null; then
  export BV_E2E_NETWORK=private
  exec_prefix="unshare --user --map-root-user --net sh -c"
  # shellcheck disable=SC2016
  $exec_prefix 'ip link set lo up && exec "$@"' sh \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c "$inner" sh "$@"
else
  # No private network: the shared loopback (the driver fails clearly when
  # port 8787 is taken; CTest serialises the suite on that port).
  export BV_E2E_NETWORK=shared
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c "$inner" sh "$@"
fi
